// The asynchronous runtime every command, query and import runs on.
//
// Work here is blocking I/O against database servers and files, so the
// runtime is an elastic pool of worker threads: a job never waits for a free
// worker (a new one is started when all are busy), and idle workers retire
// after a while. A spawned task has an abort handle; aborting it wakes its
// waiter at once with `TaskCancelled` and runs the cancel hooks the work has
// registered on its `CancelToken` (sqlite3_interrupt, PQcancel, KILL QUERY,
// dbcancel), so the statement stops on the server while the worker unwinds.
// The work itself is not stopped: it runs on until it returns, after its
// waiter has gone on (and perhaps left the frame that spawned it). So the
// work owns everything it uses, captured by value or shared, never a
// reference to the spawner's locals.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tw {

//! Thrown by `Task::get` when the task was aborted before it finished.
struct TaskCancelled : std::runtime_error {
  TaskCancelled() : std::runtime_error("task cancelled") {}
};

namespace detail {
struct CancelState {
  std::mutex mu;
  bool cancelled = false;
  std::uint64_t next_id = 0;
  std::list<std::pair<std::uint64_t, std::function<void()>>> hooks;
  // Held while hooks run, so a hook's owner can wait for it before freeing
  // what the hook touches (a connection handle, say).
  std::mutex hook_run_mu;
};
}  // namespace detail

class CancelRegistration;

//! The work side of an abort handle: tells whether the task was aborted and
//! runs hooks when it is. Cheap to copy; all copies share one state.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

  //! Non-blocking. True once the task has been aborted.
  bool cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
  }

  //! Registers `hook` to run (on the aborting thread) when the task is
  //! aborted; runs it at once if it already was. The hook stays registered
  //! while the returned registration lives; destroying the registration
  //! waits for a hook that is running right then.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> hook) const;

  //! Blocking only while hooks run. Marks the token cancelled and runs every
  //! registered hook once. Returns false when it was already cancelled.
  bool cancel() const;

 private:
  friend class CancelRegistration;
  std::shared_ptr<detail::CancelState> state_;
};

//! RAII handle of a cancel hook; see `CancelToken::on_cancel`.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::shared_ptr<detail::CancelState> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
  CancelRegistration& operator=(CancelRegistration&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
      id_ = o.id_;
    }
    return *this;
  }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { reset(); }

  //! Blocking while the hook runs. Removes the hook.
  void reset();

 private:
  std::shared_ptr<detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

//! Runs jobs on worker threads. One process-wide instance.
class Runtime {
 public:
  //! The process-wide runtime, created on first use.
  static Runtime& get();

  //! Non-blocking. Runs `job` on a worker thread; starts one when none idles.
  void post(std::function<void()> job);

  //! Number of worker threads alive right now (for tests).
  std::size_t worker_count();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime() = default;
  ~Runtime();
  struct Impl;
  Impl* impl();
  std::unique_ptr<Impl> impl_;
  std::once_flag once_;
};

//! The shared state between a spawned task and its handle.
template <class R>
class TaskState {
 public:
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;     // the work returned or threw
  bool aborted = false;  // abort() came first
  std::optional<R> value;
  std::exception_ptr error;
  CancelToken token;
};

template <>
class TaskState<void> {
 public:
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool aborted = false;
  std::exception_ptr error;
  CancelToken token;
};

//! Handle of a spawned task: wait for it, take its result, or abort it.
//! Copies share one task.
template <class R>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<TaskState<R>> s) : s_(std::move(s)) {}

  //! Non-blocking (hooks aside). Aborts the task: a waiter wakes at once with
  //! `TaskCancelled`, the cancel hooks run, and whatever the work returns
  //! later is dropped. The work is not waited for: it may run on after its
  //! waiter returned, until it returns itself. No effect on a task that has
  //! finished.
  void abort() const {
    {
      std::lock_guard lock(s_->mu);
      if (s_->done || s_->aborted) return;
      s_->aborted = true;
    }
    s_->cv.notify_all();
    s_->token.cancel();
  }

  //! Blocking. Waits until the task finished or was aborted.
  void wait() const {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->done || s_->aborted; });
  }

  //! Blocking. The task's result; rethrows what the work threw, or throws
  //! `TaskCancelled` when it was aborted first.
  R get() const {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->done || s_->aborted; });
    if (s_->aborted) throw TaskCancelled();
    if (s_->error) std::rethrow_exception(s_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*s_->value);
  }

  //! Non-blocking. True when the work has returned or thrown.
  bool finished() const {
    std::lock_guard lock(s_->mu);
    return s_->done;
  }

  //! The token the work sees.
  const CancelToken& token() const { return s_->token; }

  //! Identity, so a registry can tell its own entry from a newer one.
  const void* id() const { return s_.get(); }

  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<TaskState<R>> s_;
};

//! Non-blocking. Starts `fn(const CancelToken&)` on the runtime and answers
//! its handle. The task owns `fn` (moved in) until the work returns, which
//! after an `abort()` can be long after every waiter has left; `fn` must
//! therefore own what it uses (captures by value or shared_ptr), never
//! capture a local of the spawner by reference.
template <class F>
auto spawn(F&& fn) -> Task<std::invoke_result_t<F, const CancelToken&>> {
  using R = std::invoke_result_t<F, const CancelToken&>;
  auto state = std::make_shared<TaskState<R>>();
  Runtime::get().post([state, fn = std::forward<F>(fn)]() mutable {
    std::exception_ptr err;
    if constexpr (std::is_void_v<R>) {
      try {
        fn(state->token);
      } catch (...) {
        err = std::current_exception();
      }
      std::lock_guard lock(state->mu);
      state->error = err;
      state->done = true;
    } else {
      std::optional<R> value;
      try {
        value.emplace(fn(state->token));
      } catch (...) {
        err = std::current_exception();
      }
      std::lock_guard lock(state->mu);
      // An aborted task's result is dropped here, on the worker, at once.
      if (!state->aborted) {
        state->value = std::move(value);
        state->error = err;
      }
      state->done = true;
    }
    state->cv.notify_all();
  });
  return Task<R>(state);
}

}  // namespace tw
