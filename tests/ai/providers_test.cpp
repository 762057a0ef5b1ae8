// The HTTP providers against the scripted stub: the request each one sends
// (method, path, headers, body), the service's answer shapes and error
// bodies, a slow answer, a stall, a redirect, a cancel, and the rules that
// keep an API key on its way: https only (http to loopback), never in an
// address or an error text.
#include "ai/providers.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "ai/http_stub.hpp"
#include "util/secret_store.hpp"

using namespace tw;
using namespace tw::ai;
using tw::json::Value;
using tw::test::HttpStub;

namespace {

// The user text holds line breaks, so a request body is right only if it escapes them. The tests
// below compare against these same two texts.
const Prompts kPrompts{"sys prompt", "Database schema:\nusers: (id:int [PK])\n\nQuestion: count users"};

// The test framework builds a new fixture for each test, so each one has its own stub process,
// with an empty answer queue and an empty request list. The order of the members matters:
// endpoints is built from the address of stub, which must already be running.
struct Providers : ::testing::Test {
  HttpStub stub;
  // Limits no answer of the stub comes near on a loaded machine; the stall
  // test has its own short one.
  HttpClient client{HttpLimits{std::chrono::milliseconds(10'000), std::chrono::milliseconds(60'000), 1u << 20}};
  // Each service gets its own path prefix, so the path the stub records also shows which endpoint
  // was chosen.
  CloudEndpoints endpoints{stub.base() + "/gemini", stub.base() + "/openai", stub.base() + "/anthropic"};

  // Settings with a key but with neither model nor base address, so a test that sets nothing more
  // sees the provider's default model and the addresses in endpoints.
  AppSettings cloud(const char* provider) const {
    AppSettings s;
    s.aiMode = "cloud";
    s.cloudProvider = provider;
    s.cloudApiKey = "sk-secret-123";
    return s;
  }
  // For tests that send exactly one request. A wrong count is recorded as a failure without ending
  // the test, and an empty list gives an empty object, so the list is not indexed when it has no
  // entry.
  Value only_request() const {
    Value r = stub.requests();
    EXPECT_EQ(r.size(), 1u) << r.dump();
    return r.empty() ? Value::object() : r[0];
  }
  // Blocks until the stub has received `n` requests.
  void wait_for_requests(std::size_t n) const {
    while (stub.requests().size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

}  // namespace

// The answer must be queued before the call, since generate_ollama blocks until the stub has
// replied. It reports the prompt's token count but no count for the output, to reach both ways of
// counting.
TEST_F(Providers, OllamaChatRequestAndReply) {
  stub.answer(200, Value{{"model", "m"},
                         {"message", {{"role", "assistant"}, {"content", "SELECT 1"}}},
                         {"prompt_eval_count", 31},
                         {"done", true}});
  AppSettings s;
  // All trailing slashes have to be removed, or the path checked below would not be exactly
  // /api/chat.
  s.ollamaUrl = stub.base() + "///";
  s.ollamaModel = "llama3:8b";
  ProviderAnswer a = generate_ollama(client, s, kPrompts, nullptr);
  EXPECT_EQ(a.text, "SELECT 1");
  EXPECT_EQ(a.tokens_in, 31u);
  // With no output count in the answer the estimate steps in: 8 code points by four are 2 tokens.
  EXPECT_EQ(a.tokens_out, estimate_tokens("SELECT 1"));
  Value req = only_request();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], "/api/chat");
  EXPECT_EQ(HttpStub::header(req, "Content-Type"), "application/json");
  // The bodies are compared as text, so the order of the keys and the compact form count too.
  EXPECT_EQ(req["body"],
            json::write_compact(Value{{"model", "llama3:8b"},
                                      {"messages", Value::array({{{"role", "system"}, {"content", kPrompts.system}},
                                                                 {{"role", "user"}, {"content", kPrompts.user}}})},
                                      {"stream", false}}));
}

// Two kinds of failure: a refusal, whose body is passed on unchanged behind a prefix, and a
// success status with a body that is not JSON, where the error names the method and address
// instead.
TEST_F(Providers, OllamaErrorsAreClearTexts) {
  AppSettings s;
  s.ollamaUrl = stub.base();
  stub.answer(404, R"({"error":"model 'nope' not found"})");
  try {
    generate_ollama(client, s, kPrompts, nullptr);
    FAIL();
  } catch (const AiError& e) {
    EXPECT_STREQ(e.what(), R"(Ollama error: {"error":"model 'nope' not found"})");
  }
  stub.answer(200, "<html>busy</html>");
  try {
    generate_ollama(client, s, kPrompts, nullptr);
    FAIL();
  } catch (const AiError& e) {
    EXPECT_TRUE(
        std::string(e.what()).starts_with("The answer of POST " + stub.base() + "/api/chat is not the expected JSON"))
        << e.what();
  }
}

TEST_F(Providers, OpenAiRequestHeadersBodyAndCounts) {
  // Two choices are offered and only the first may be used. The prompt count of 0 is deliberate;
  // see the check of tokens_in.
  stub.answer(200, Value{{"choices", Value::array({{{"message", {{"role", "assistant"}, {"content", "SELECT 2"}}}},
                                                   {{"message", {{"role", "assistant"}, {"content", "other"}}}}})},
                         {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 12}}}});
  AppSettings s = cloud("openai");
  ProviderAnswer a = generate_cloud(client, endpoints, s, kPrompts, nullptr);
  EXPECT_EQ(a.text, "SELECT 2");
  // For this service a prompt count of 0 is taken as not reported, and both prompts are estimated
  // separately and added: 10 code points give 3, 60 give 15, together 18. The Gemini test below
  // expects a reported 0 to be kept.
  EXPECT_EQ(a.tokens_in, estimate_tokens(kPrompts.system) + estimate_tokens(kPrompts.user));
  EXPECT_EQ(a.tokens_out, 12u);
  Value req = only_request();
  EXPECT_EQ(req["path"], "/openai/v1/chat/completions");
  EXPECT_EQ(HttpStub::header(req, "Authorization"), "Bearer sk-secret-123");
  // The expected text is written out by hand, which pins the default model, the key order and the
  // temperature as 0.0. Only the user prompt goes through quote, for its line breaks.
  EXPECT_EQ(req["body"].get<std::string>(),
            R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"sys prompt"},{"role":"user","content":)" +
                json::quote(kPrompts.user) + R"(}],"temperature":0.0})");
}

TEST_F(Providers, OpenAiBaseAddressSettingIsUsed) {
  // A base that already names the API version (as the standard address is
  // often written) does not get it twice.
  struct Case {
    const char* base;
    // The last row ends in v10, which merely begins with v1: only a whole last segment v1 counts
    // as the version, so there it is still added.
    const char* path;
  } cases[] = {
      {"/compat//", "/compat/v1/chat/completions"},
      {"/compat/v1", "/compat/v1/chat/completions"},
      {"/v1/", "/v1/chat/completions"},
      {"/compat/v10", "/compat/v10/v1/chat/completions"},
  };
  // The stub keeps its requests for the whole test, so the list grows by one per row. The count is
  // raised inside the assertion, after which n - 1 is the index of the newest request.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    stub.answer(200, Value{{"choices", Value::array({{{"message", {{"role", "a"}, {"content", "x"}}}}})}});
    AppSettings s = cloud("openai");
    // This setting takes precedence over the OpenAI address in endpoints, whose /openai prefix
    // must not appear in the path.
    s.cloudBaseUrl = stub.base() + c.base;
    s.cloudModel = "local-model";
    generate_cloud(client, endpoints, s, kPrompts, nullptr);
    Value reqs = stub.requests();
    ASSERT_EQ(reqs.size(), ++n);
    EXPECT_EQ(reqs[n - 1]["path"], c.path);
    EXPECT_EQ(json::parse(reqs[n - 1]["body"].get<std::string>())["model"], "local-model");
  }
}

TEST_F(Providers, ClaudeRequestAndFirstTextBlock) {
  // The thinking block comes first and has a text as well, so the block has to be chosen by its
  // type and not by its position.
  stub.answer(200, Value{{"content", Value::array({{{"type", "thinking"}, {"text", "hmm"}},
                                                   {{"type", "text"}, {"text", "SELECT 3"}}})},
                         {"usage", {{"input_tokens", 40}, {"output_tokens", 5}}}});
  ProviderAnswer a = generate_cloud(client, endpoints, cloud("claude"), kPrompts, nullptr);
  EXPECT_EQ(a.text, "SELECT 3");
  EXPECT_EQ(a.tokens_in, 40u);
  EXPECT_EQ(a.tokens_out, 5u);
  Value req = only_request();
  EXPECT_EQ(req["path"], "/anthropic/v1/messages");
  EXPECT_EQ(HttpStub::header(req, "x-api-key"), "sk-secret-123");
  EXPECT_EQ(HttpStub::header(req, "anthropic-version"), "2023-06-01");
  // With no model in the settings the default one is sent. The system prompt is a field of its own
  // here, not a message as in the OpenAI body.
  EXPECT_EQ(
      req["body"].get<std::string>(),
      R"({"model":"claude-haiku-4-5-20251001","max_tokens":1024,"system":"sys prompt","messages":[{"role":"user","content":)" +
          json::quote(kPrompts.user) + "}]}");
}

TEST_F(Providers, GeminiKeyInHeaderAndModelEncodedInPath) {
  stub.answer(200,
              Value{{"candidates", Value::array({{{"content", {{"parts", Value::array({{{"text", "SELECT 4"}}})}}}}})},
                    {"usageMetadata", {{"promptTokenCount", 0}, {"candidatesTokenCount", 3}}}});
  AppSettings s = cloud("gemini");
  // A model name made of characters that have a meaning in an address. Encoding the slashes keeps
  // it one path segment, so the two dots cannot climb to another path, and the encoded question
  // mark cannot start a query.
  s.cloudModel = "gemini/../x y?z";
  ProviderAnswer a = generate_cloud(client, endpoints, s, kPrompts, nullptr);
  EXPECT_EQ(a.text, "SELECT 4");
  // The reported 0 is taken as it is, with no estimate in its place.
  EXPECT_EQ(a.tokens_in, 0u);
  EXPECT_EQ(a.tokens_out, 3u);
  Value req = only_request();
  EXPECT_EQ(req["path"], "/gemini/v1beta/models/gemini%2F..%2Fx%20y%3Fz:generateContent");
  // An empty query shows both that the question mark in the model stayed in the path and that the
  // key was not sent as a parameter.
  EXPECT_EQ(req["query"], "");
  EXPECT_EQ(HttpStub::header(req, "x-goog-api-key"), "sk-secret-123");
  Value body = json::parse(req["body"].get<std::string>());
  // The system instruction has to be the first key of the body; the other checks look fields up by
  // name and would not notice the order.
  EXPECT_EQ(body.begin().key(), "system_instruction");
  EXPECT_EQ(body["system_instruction"]["parts"][0]["text"], "sys prompt");
  EXPECT_EQ(body["contents"][0]["role"], "user");
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], kPrompts.user);
}

TEST_F(Providers, ServiceRefusalsAndOddAnswers) {
  struct Case {
    const char* provider;
    int status;
    std::string body;
    std::string error;
  };
  // Refusals keep the service's body behind its name, except that the key is replaced where the
  // service repeats it. The other rows have status 200 but no usable text. In the second Claude
  // row the first text block is null, and the later block with a text is not used instead. For
  // Gemini a missing candidate and a text that is a number give the same error.
  const Case cases[] = {
      {"openai", 401, R"({"error":{"message":"Incorrect API key provided: sk-secret-123"}})",
       R"(OpenAI API error: {"error":{"message":"Incorrect API key provided: [redacted]"}})"},
      {"openai", 404, R"({"error":{"code":"model_not_found"}})",
       R"(OpenAI API error: {"error":{"code":"model_not_found"}})"},
      {"claude", 429, R"({"type":"error","error":{"type":"rate_limit_error"}})",
       R"(Anthropic API error: {"type":"error","error":{"type":"rate_limit_error"}})"},
      {"gemini", 400, "bad", "Gemini API error: bad"},
      {"openai", 200, R"({"choices":[]})", "Empty response from OpenAI"},
      {"claude", 200, R"({"content":[{"type":"text","text":null},{"type":"text","text":"x"}]})",
       "Empty response from Claude"},
      {"gemini", 200, R"({"promptFeedback":{"blockReason":"SAFETY"}})", "Failed to extract text from Gemini response"},
      {"gemini", 200, R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})",
       "Failed to extract text from Gemini response"},
  };
  for (const auto& c : cases) {
    // One answer is queued per row and used up by the one request that follows, so the rows do not
    // see each other's answers. The body is a string and therefore goes out as it stands, even
    // when it is not JSON.
    stub.answer(c.status, c.body);
    try {
      generate_cloud(client, endpoints, cloud(c.provider), kPrompts, nullptr);
      // This records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.body;
    } catch (const AiError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // A body that is not JSON names the address, never the key.
  stub.answer(200, "not json");
  try {
    generate_cloud(client, endpoints, cloud("openai"), kPrompts, nullptr);
    FAIL();
  } catch (const AiError& e) {
    EXPECT_NE(std::string(e.what()).find("is not the expected JSON"), std::string::npos) << e.what();
  }
}

TEST_F(Providers, NothingIsSentWithoutAKeyOrForAnUnknownProvider) {
  AppSettings s = cloud("claude");
  s.cloudApiKey.reset();
  // The inner handler checks the text and then throws again, because the macro around it needs to
  // see the exception to check its type.
  EXPECT_THROW(
      try { generate_cloud(client, endpoints, s, kPrompts, nullptr); } catch (const AiError& e) {
        EXPECT_STREQ(e.what(), "Anthropic API key missing");
        throw;
      },
      AiError);
  // Provider names are compared with case: gemini is known, this spelling is not. The key is set
  // again here, so the name is the only reason left to refuse.
  s = cloud("Gemini");
  try {
    generate_cloud(client, endpoints, s, kPrompts, nullptr);
    FAIL();
  } catch (const AiError& e) {
    EXPECT_STREQ(e.what(), "Cloud provider 'Gemini' is not supported");
  }
  s = cloud("openai");
  // The marker of a secret that is still locked is not a key and must not be sent as one; the call
  // has to fail like one without a key.
  s.cloudApiKey = std::string(kLockedSecret);
  EXPECT_THROW(generate_cloud(client, endpoints, s, kPrompts, nullptr), AiError);
  // The stub saw none of the three calls, so each was refused before anything was sent.
  EXPECT_EQ(stub.requests().size(), 0u);
}

// check_request_address answers with an error or with nothing, so an empty result means allowed.
// Its second argument tells whether a key travels with the request.
TEST_F(Providers, KeyGoesOverHttpsOrToLoopbackOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The host must be a loopback name or address as a whole: 127.0.0.1.example.com only begins like
  // one and is refused.
  const Case cases[] = {{"https://api.example.com/v1", true},
                        {"http://127.0.0.1:9/x", true},
                        {"http://localhost:9", true},
                        {"http://[::1]:9/", true},
                        {"http://api.example.com/v1", false},
                        {"http://127.0.0.1.example.com/", false},
                        {"ftp://example.com/", false},
                        {"file:///etc/passwd", false},
                        {"not a url", false}};
  for (const auto& c : cases) EXPECT_EQ(!check_request_address(c.url, true).has_value(), c.allowed) << c.url;
  // Without a key (an Ollama server on the network) plain http may go anywhere.
  EXPECT_FALSE(check_request_address("http://192.168.1.20:11434", false).has_value());
  // Doing without a key loosens the rule for http only; other schemes stay refused.
  EXPECT_TRUE(check_request_address("ftp://192.168.1.20/", false).has_value());

  // The same rule seen through generate_cloud: a base address from the settings is checked too,
  // and the error says that the request was refused, not that it failed.
  AppSettings s = cloud("openai");
  s.cloudBaseUrl = "http://api.example.com";
  try {
    generate_cloud(client, endpoints, s, kPrompts, nullptr);
    FAIL();
  } catch (const AiError& e) {
    EXPECT_NE(std::string(e.what()).find("Refusing to send over plain http"), std::string::npos) << e.what();
  }
}

TEST_F(Providers, RedirectIsNotFollowed) {
  // The third argument is merged into the answer, here to add the Location header that a client
  // following redirects would act on.
  stub.answer(302, "", Value{{"headers", {{"Location", "https://elsewhere.example.com/steal"}}}});
  try {
    generate_cloud(client, endpoints, cloud("claude"), kPrompts, nullptr);
    FAIL();
  } catch (const AiError& e) {
    EXPECT_NE(std::string(e.what()).find("redirects are not followed"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("sk-secret-123"), std::string::npos);
  }
  // The one request is the original; the stub received no second attempt.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(Providers, SendFailureNamesNoKey) {
  // A port that nothing listens on: the stub's own port after it is known
  // to be closed is not guaranteed, so use port 1 on loopback.
  CloudEndpoints closed{"http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1"};
  // All three services are tried because each sends the key in a different header. The error
  // should still name the host, so that the user can see which address failed.
  for (const char* p : {"gemini", "openai", "claude"}) {
    try {
      generate_cloud(client, closed, cloud(p), kPrompts, nullptr);
      ADD_FAILURE() << p;
    } catch (const AiError& e) {
      EXPECT_EQ(std::string(e.what()).find("sk-secret-123"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
  }
}

TEST_F(Providers, SlowAnswerIsWaitedForAndAStallEnds) {
  // Six chunks 500 ms apart: longer than the 2 s stall limit in all, but
  // never silent for that long (a loaded machine has 1.5 s to spare).
  HttpClient client{HttpLimits{std::chrono::milliseconds(10'000), std::chrono::milliseconds(2000), 1u << 20}};
  stub.answer(200, Value{{"message", {{"role", "assistant"}, {"content", "SELECT 'slow but steady'"}}}},
              Value{{"mode", "slow"}, {"chunks", 6}, {"delay_ms", 500}});
  AppSettings s;
  s.ollamaUrl = stub.base();
  // Getting the whole text shows that the stall limit runs anew from the last data received and is
  // not a limit on the whole request.
  EXPECT_EQ(generate_ollama(client, s, kPrompts, nullptr).text, "SELECT 'slow but steady'");

  // Both ways of falling silent must end with the same text. The 2 s in it is the client's limit
  // of 2000 ms.
  for (const char* mode : {"stall", "silent"}) {
    stub.answer(200, Value{{"message", {{"role", "assistant"}, {"content", "never"}}}}, Value{{"mode", mode}});
    try {
      generate_ollama(client, s, kPrompts, nullptr);
      ADD_FAILURE() << mode;
    } catch (const AiError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("No data from the server for 2 s; the request was stopped"))
          << e.what();
    }
  }
}

TEST_F(Providers, CancelAbortsTheTransfer) {
  // A generous stall limit: only the cancel can end this request.
  HttpClient patient{HttpLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(60'000), 1u << 20}};
  stub.answer(200, "{}", Value{{"mode", "silent"}});
  AppSettings s;
  s.ollamaUrl = stub.base();
  CancelToken token;
  // The request blocks, so it runs on a second thread while this one cancels it. The lambda uses
  // the client, the settings and the token by reference. They are declared before the future,
  // whose destructor waits for the thread, so they outlive it even if the test ends early.
  auto run = std::async(std::launch::async, [&] {
    try {
      generate_ollama(patient, s, kPrompts, &token);
      return std::string("finished");
    } catch (const AiError& e) {
      return std::string(e.cancelled() ? "cancelled: " : "failed: ") + e.what();
    }
  });
  // Cancelling only after the stub has the request makes sure that a running transfer is stopped,
  // not one that has yet to start.
  wait_for_requests(1);
  token.cancel();
  // Waits for the thread to end. The prefix comes from the cancelled flag of the error, so flag
  // and text are checked together.
  EXPECT_EQ(run.get(), "cancelled: Generation cancelled by user");
}

TEST_F(Providers, OllamaConnectionTest) {
  // The second model has no size: only the name is needed, and the order of the answer is kept.
  stub.answer(200, Value{{"models", Value::array({{{"name", "qwen2.5:7b"}, {"size", 1}}, {{"name", "llama3:8b"}}})}});
  EXPECT_EQ(list_ollama_models(client, stub.base() + "//"), (std::vector<std::string>{"qwen2.5:7b", "llama3:8b"}));
  EXPECT_EQ(stub.requests()[0]["path"], "/api/tags");
  EXPECT_EQ(stub.requests()[0]["method"], "GET");

  struct Case {
    int status;
    const char* body;
    const char* prefix;
  };
  // An object without a list of models, an entry without a name and a page that is not JSON all
  // count as answers that cannot be read. Only the start of the text is compared, since details
  // follow it.
  const Case cases[] = {{500, "{}", "Ollama server returned error: 500 Internal Server Error"},
                        {200, "{}", "Failed to parse Ollama response: "},
                        {200, R"({"models":[{"size":1}]})", "Failed to parse Ollama response: "},
                        {200, "<html>", "Failed to parse Ollama response: "}};
  for (const auto& c : cases) {
    stub.answer(c.status, c.body);
    try {
      list_ollama_models(client, stub.base());
      ADD_FAILURE() << c.body;
    } catch (const AiError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.prefix)) << e.what();
    }
  }
  // An empty list is a valid answer, namely a server without models, unlike the missing list
  // above.
  stub.answer(200, R"({"models":[]})");
  EXPECT_TRUE(list_ollama_models(client, stub.base()).empty());
  try {
    // The space lands behind the port and spoils the address. The failure is reported under the
    // same prefix as a server that cannot be reached.
    list_ollama_models(client, stub.base() + " ");
    FAIL();
  } catch (const AiError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to connect to Ollama: ")) << e.what();
  }
}

TEST(HttpClientLimits, ConnectTimeOutEndsARequestThatIsNeverAccepted) {
  // A listener with a backlog of one, filled by a first connection: the
  // kernel drops the next handshake, so only the connect limit ends it.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays 0, so the kernel picks a free one. It is read back into addr after listen, and
  // the fillers and the request address both use it.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because connect would otherwise wait for a handshake that the full queue does
    // not complete, and the test would hang here.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  // The short connect limit is set far below the stall limit, so the time and the text of the
  // error show which of the two ended the request.
  HttpClient client{HttpLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(60'000), 1u << 20}};
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/tags";
  try {
    // The client is called directly here, so the error is an HttpError and not the AiError that
    // the provider functions throw.
    client.send(r);
    ADD_FAILURE() << "the request was answered";
  } catch (const HttpError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("No connection to the server within 300 ms: ")) << e.what();
    // A time-out must not look like a cancel by the user, which callers tell apart by this flag.
    EXPECT_FALSE(e.cancelled());
  }
  for (int s : fillers) ::close(s);
  ::close(listener);
}
