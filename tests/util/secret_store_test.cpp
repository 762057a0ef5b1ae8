// SecretStore: the encrypted form with its key file, values in clear, and
// (inside a private keyring session, see scripts/with-keyring.sh) the
// keyring form.
#include "util/secret_store.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tw::SecretError;
using tw::SecretStore;
using tw::test::ScopedEnv;
using tw::test::TempDir;

namespace {

using tw::test::mode_of;

// Exercises the store by protecting a secret, which gives a prefixed text to keep in settings, and
// revealing that text again, often through a second store on the same folder. Which backend a
// store uses depends on the environment, so each fixture sets or unsets the variable before the
// test body creates one. In the file form, the stores of one folder share its key file; in the
// keyring form, the text refers to an item that lives until it is retired.
struct FileBackend : ::testing::Test {
  ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  TempDir dir;
};

}  // namespace

TEST_F(FileBackend, RoundTripsAndNeverHoldsTheSecretInClear) {
  SecretStore store(dir.path());
  ASSERT_EQ(store.backend(), SecretStore::Backend::kFile);
  const std::vector<std::string> secrets = {"sk-live-1234567890", "pässwörd \"quoted\" \\ ;", std::string(10000, 'k'),
                                            "!"};  // none may occur in base64 by chance
  for (const auto& secret : secrets) {
    std::string stored = store.protect("cloudApiKey", secret);
    EXPECT_EQ(stored.rfind("tw-secret:v1:gcm:", 0), 0u) << stored;
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_TRUE(SecretStore::is_protected(stored));
    EXPECT_EQ(store.reveal(stored), secret);
    // A fresh nonce each time: equal secrets do not give equal texts.
    EXPECT_NE(store.protect("cloudApiKey", secret), stored);
  }
  // Another instance (the next start) reads the same key file.
  SecretStore again(dir.path());
  // `reveal` gets only the stored text, so the two instances are linked by nothing but that text
  // and the key in their common folder.
  EXPECT_EQ(again.reveal(store.protect("connection:c1:password", "hunter2")), "hunter2");
}

TEST_F(FileBackend, KeyFileIsPrivateEvenUnderAPermissiveUmask) {
  // With a umask of 0 the system takes no permission bits away, so 0600 can only come from the
  // store itself. The umask belongs to the whole process and is put back as soon as the key is
  // made.
  mode_t old = ::umask(0);
  SecretStore store(dir.path() / "new-config");
  std::string stored = store.protect("cloudApiKey", "k");
  ::umask(old);
  EXPECT_EQ(mode_of(store.key_file()), 0600u);
  EXPECT_EQ(fs::file_size(store.key_file()), 32u);
  EXPECT_EQ(store.reveal(stored), "k");
}

TEST_F(FileBackend, ValueInClearIsReturnedAsItIs) {
  // Creating a store makes no key file, and neither does revealing a value without the prefix.
  SecretStore store(dir.path());
  EXPECT_EQ(store.reveal("plain-old-key"), "plain-old-key");
  EXPECT_EQ(store.reveal(""), "");
  EXPECT_FALSE(fs::exists(store.key_file())) << "revealing a clear value needs no key";
}

TEST_F(FileBackend, UnrevealableValuesFailWithAClearErrorAndMakeNoKey) {
  SecretStore writer(dir.path() / "a");
  const std::string stored = writer.protect("cloudApiKey", "secret");
  // A character inside the nonce: the last ones may be padding bits only.
  std::string tampered = stored;
  // The prefix has 17 characters, so index 21 is the fifth one of the base64 text. Swapping in A
  // or B always changes it and keeps it valid base64, so the failure comes from decryption and not
  // from decoding.
  const std::size_t at = std::string("tw-secret:v1:gcm:").size() + 4;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    fs::path dir;
    std::string stored;
    const char* message_part;
  };
  // Folder "a" holds the right key, so its three rows can fail only on the text; "b" has no key,
  // so its row fails although the text is good.
  const std::vector<Case> cases = {
      {"no key file", dir / "b", stored, "is missing"},
      {"tampered text", dir / "a", tampered, "does not match the key"},
      {"not base64", dir / "a", "tw-secret:v1:gcm:***", "damaged"},
      {"unknown form", dir / "a", "tw-secret:v9:xyz", "unknown form"},
  };
  for (const auto& c : cases) {
    SecretStore store(c.dir);
    try {
      // Must throw. The failure below it is not fatal, so the remaining rows still run.
      store.reveal(c.stored);
      ADD_FAILURE() << c.name << ": revealed";
    } catch (const SecretError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret\""), std::string::npos);
    }
  }
  // A new key made here could not open the old value.
  EXPECT_FALSE(fs::exists(dir / "b" / "secret.key"));

  // Another machine's key (a copied settings file) does not open the value.
  SecretStore other(dir / "c");
  (void)other.protect("cloudApiKey", "x");
  // `other` has its own key by now, so this fails on a key that does not fit and not on a missing
  // one.
  EXPECT_THROW(other.reveal(stored), SecretError);
}

TEST_F(FileBackend, DamagedKeyFileIsReportedNotReplaced) {
  fs::create_directories(dir / "cfg");
  // Five bytes are no usable key. Replacing the file would make values encrypted with the former
  // key unreadable for good, so `protect` must throw and leave it as it is.
  tw::test::write_text_file(dir / "cfg" / "secret.key", "short");
  SecretStore store(dir / "cfg");
  EXPECT_THROW(store.protect("cloudApiKey", "x"), SecretError);
  EXPECT_EQ(tw::test::read_text_file(dir / "cfg" / "secret.key"), "short");
}

TEST_F(FileBackend, StoresCreatedTogetherAgreeOnOneKey) {
  std::vector<std::unique_ptr<SecretStore>> stores;
  // No key exists yet, so the threads below compete to create it in their first `protect`.
  for (int i = 0; i < 8; ++i) stores.push_back(std::make_unique<SecretStore>(dir.path()));
  // Sized before the threads start: each writes its own element and the vector never moves.
  std::vector<std::string> stored(stores.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    threads.emplace_back([&, i] { stored[i] = stores[i]->protect("cloudApiKey", "v" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  // One more store reads all eight texts. Had two threads encrypted with different keys, at least
  // one reveal would throw.
  SecretStore reader(dir.path());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(reader.reveal(stored[i]), "v" + std::to_string(i));
}

// A writer killed while making the key file leaves `.secret.key.tmp.PID.N`;
// the next write removes those of dead writers and keeps a running one's.
TEST_F(FileBackend, LeftoversOfDeadKeyWritersAreSweptAndALiveWritersKept) {
  // With a key already there nothing has to be created, yet the leftovers must go in that round
  // too.
  for (bool key_exists : {false, true}) {
    SCOPED_TRACE(key_exists ? "key file already made" : "no key file yet");
    const fs::path cfg = dir / (key_exists ? "with-key" : "without-key");
    fs::create_directories(cfg);
    if (key_exists) (void)SecretStore(cfg).protect("cloudApiKey", "first");

    // The dead writer: a process that made its temporary file and was killed.
    int made[2], release[2];
    // `made` brings the parent one byte from each child once its file exists; `release` holds the
    // live child until the checks are done.
    ASSERT_EQ(::pipe(made), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) {
      tw::test::write_text_file(cfg / (".secret.key.tmp." + std::to_string(::getpid()) + ".0"), "partial");
      (void)!::write(made[1], "d", 1);
      for (;;) ::pause();
    }
    // The live writer: still inside its creation when the sweep runs.
    pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
      tw::test::write_text_file(cfg / (".secret.key.tmp." + std::to_string(::getpid()) + ".3"), "partial");
      (void)!::write(made[1], "l", 1);
      // Waits for a byte and not for end of file: this child has a copy of the write end open
      // itself, so closing the parent's end would not wake it.
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    char c;
    // Two reads, one for each child in whichever order they come, so both files exist before the
    // store sweeps.
    ASSERT_EQ(::read(made[0], &c, 1), 1);
    ASSERT_EQ(::read(made[0], &c, 1), 1);
    ::kill(dead, SIGKILL);
    // Reaping matters: a killed process keeps its id until it is waited for, and its file could
    // pass for a running writer's.
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // Not a writer's file at all: a different name is never touched.
    tw::test::write_text_file(cfg / ".secret.key.tmp.notapid", "other");

    SecretStore store(cfg);
    // This call has to do the sweep; the checks after it tell the files apart by the process id in
    // their names.
    const std::string stored = store.protect("cloudApiKey", "after");
    EXPECT_EQ(store.reveal(stored), "after");
    EXPECT_FALSE(fs::exists(cfg / (".secret.key.tmp." + std::to_string(dead) + ".0")));
    EXPECT_TRUE(fs::exists(cfg / (".secret.key.tmp." + std::to_string(live) + ".3")));
    EXPECT_TRUE(fs::exists(cfg / ".secret.key.tmp.notapid"));

    (void)!::write(release[1], "r", 1);
    // The live child must be gone before the next round, which forks again and opens four new
    // descriptors.
    ASSERT_EQ(::waitpid(live, nullptr, 0), live);
    for (int fd : {made[0], made[1], release[0], release[1]}) ::close(fd);
  }
}

TEST(SecretStoreBackend, NoSessionBusMeansTheFileBackend) {
  // Both variables are unset, since a forced backend from outside would settle the choice before
  // the missing bus could.
  ScopedEnv no_force("TARNWICK_SECRET_BACKEND", std::nullopt);
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  TempDir dir;
  SecretStore store(dir.path());
  EXPECT_EQ(store.backend(), SecretStore::Backend::kFile);
}

// Runs only inside scripts/with-keyring.sh, which starts a private session
// bus with an unlocked gnome-keyring and sets TARNWICK_KEYRING_TEST=1.
class KeyringBackend : public ::testing::Test {
 protected:
  // Skipping in `SetUp` keeps the test body from running, so an ordinary run never touches a real
  // keyring.
  void SetUp() override {
    const char* on = std::getenv("TARNWICK_KEYRING_TEST");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "needs scripts/with-keyring.sh";
  }
  ScopedEnv no_force{"TARNWICK_SECRET_BACKEND", std::nullopt};
  TempDir dir;
};

TEST_F(KeyringBackend, StoresInTheKeyringAndKeepsOneItemPerSecret) {
  SecretStore store(dir.path());
  ASSERT_EQ(store.backend(), SecretStore::Backend::kKeyring);
  const std::string first = store.protect("cloudApiKey", "sk-first");
  EXPECT_EQ(first.rfind("tw-secret:v1:ref:", 0), 0u) << first;
  EXPECT_EQ(first.find("sk-first"), std::string::npos);
  EXPECT_EQ(store.reveal(first), "sk-first");
  // Unlike the encrypted form, which gives a new text each time, the same secret gives the same
  // reference here.
  EXPECT_EQ(store.protect("cloudApiKey", "sk-first"), first) << "an unchanged secret keeps its item";
  EXPECT_FALSE(fs::exists(store.key_file())) << "the keyring form needs no key file";

  SecretStore next_start(dir.path());
  EXPECT_EQ(next_start.reveal(first), "sk-first");

  const std::string second = store.protect("cloudApiKey", "sk-second");
  EXPECT_NE(second, first);
  EXPECT_EQ(store.reveal(first), "sk-first") << "the old item lives until the new one is written";
  // The order is protect, write the new text, then retire. If the program stops in between, the
  // settings still hold a reference that can be revealed. The text passed in names the item to
  // keep.
  store.retire_others("cloudApiKey", second);
  EXPECT_EQ(store.reveal(second), "sk-second");
  try {
    store.reveal(first);
    ADD_FAILURE() << "retired item revealed";
  } catch (const SecretError& e) {
    EXPECT_STREQ(e.what(), "the secret is missing from the keyring");
  }
}

TEST_F(KeyringBackend, ScopesAndNamesKeepSecretsApart) {
  // Two folders give two scopes, so the same name can hold a different secret in each.
  SecretStore a(dir / "portable"), b(dir / "per-user");
  const std::string in_a = a.protect("cloudApiKey", "key-a");
  const std::string in_b = b.protect("cloudApiKey", "key-b");
  const std::string pw = a.protect("connection:c1:password", "pw-1");
  // `in_a` is the one item to keep, so this call should remove nothing; if it reached too far, one
  // of the reveals below would throw.
  a.retire_others("cloudApiKey", in_a);
  EXPECT_EQ(b.reveal(in_b), "key-b") << "retiring in one scope leaves the other";
  EXPECT_EQ(a.reveal(pw), "pw-1") << "retiring one name leaves the others";
  EXPECT_EQ(a.reveal(in_a), "key-a");
}

TEST_F(KeyringBackend, EncryptedValuesStillRevealWhenTheKeyringIsUsed) {
  std::string stored;
  {
    // The inner block ends the override, so the store created after it picks the keyring again.
    ScopedEnv force("TARNWICK_SECRET_BACKEND", "file");
    stored = SecretStore(dir.path()).protect("cloudApiKey", "from-file");
  }
  SecretStore store(dir.path());
  ASSERT_EQ(store.backend(), SecretStore::Backend::kKeyring);
  // The form is read from the text's own prefix and not from the backend in use; the key file made
  // above is still in the folder.
  EXPECT_EQ(store.reveal(stored), "from-file");
}
