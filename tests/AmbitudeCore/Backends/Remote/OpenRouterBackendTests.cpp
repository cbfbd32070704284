#include "AmbitudeCore/Backends/Remote/OpenRouterBackend.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AmbitudeCore/Backends/CoachServiceError.h"
#include "AmbitudeCore/Backends/ModelBackendError.h"
#include "CaptureShared/Foundation/FileHandle.h"
#include "CaptureShared/Net/HTTPTransportRouter.h"
#include "tests/support/RemoteService.h"
#include "tests/support/TemporaryFolder.h"

namespace halvo {
namespace {

using test::RemoteService;
using Answer = RemoteService::Answer;
using Script = std::function<void(Answer&)>;
using Kind = ModelBackendError::Kind;

constexpr auto key = "own-secret-key-0123456789";

/// The service, playing one script a request (the last one repeats), and a backend that talks to it.
struct Rig {
  std::vector<Script> scripts;
  OpenRouterConfig config = {};
  OpenRouterWireHooks hooks = {};
  std::vector<std::string> log = {};
  std::int64_t nowMs = 1'000'000;
  std::atomic<std::size_t> served{0};
  test::TemporaryFolder folder = {};
  RemoteService service{[this](const auto&, auto& answer) { scripts.at(std::min(served++, scripts.size() - 1))(answer); }};
  std::unique_ptr<HTTPTransport> transport = HTTPTransportRouter::standard({{"SSL_CERT_FILE", service.certificateFile()}});
  LogSink sink = [this](const std::string& line) { log.push_back(line); };
  std::shared_ptr<StickyProviderSelector> selector = std::make_shared<StickyProviderSelector>([this] { return nowMs; }, sink);

  OpenRouterBackend backend() {
    config.endpoint = service.chatEndpoint();
    config.model = "m";
    config.apiKey = key;
    return OpenRouterBackend(config, *transport, selector,
                             {.clock = {.nowMs = [this] { return nowMs; }, .wait = [](double, const std::stop_token&) {}},
                              .log = sink,
                              .dumpDirectory = folder.path(),
                              .environment = {{"AMBITCAP_DUMP_REQUESTS", "1"}}},
                             hooks);
  }
  JSONValue body(std::size_t i) const { return *JSONValue::parse(service.requests().at(i).body); }
};

const std::vector<ChatMessage> hello{ChatMessage::user("Hello")};
const OpenRouterConfig twoProviders{.providerOrder = {"deepinfra", "fireworks"}};

Script json(int status, std::string body) {
  return [status, body](Answer& answer) { answer.json(status, body); };
}
Script stream(std::vector<std::string> events, bool whole = true) {
  return [events, whole](Answer& answer) {
    answer.beginStream();
    answer.comment("PROCESSING");
    for (const auto& event : events) answer.event(event);
    if (whole) answer.done();
  };
}
const Script silence = [](Answer& answer) { answer.hang(); };
const Script fine = json(200, RemoteService::reply("Hi"));

ModelBackendError errorOf(OpenRouterBackend backend, bool streamed, const ChatOptions& options = {}) {
  try {
    if (streamed)
      backend.chatStream(hello, {}, options, [](const auto&) {}, {});
    else
      backend.chat(hello, {}, options, {});
  } catch (const ModelBackendError& error) {
    return error;
  }
  return ModelBackendError::invalidResponse("no error at all");
}

const ChatUsage usage{.promptTokens = 1000, .completionTokens = 20, .cachedPromptTokens = 800, .reasoningTokens = 5, .costUSD = 0.00025};
const ChatProvenance provenance{.provider = "DeepInfra", .generationID = "gen-1", .servedModel = "m-served", .finishReason = "stop"};

TEST(OpenRouterBackend, plainAndStreamedReplies) {
  auto events = std::vector<std::string>{
      R"({"choices":[{"delta":{"reasoning":"hm","content":null,"reasoning_details":[{"type":"reasoning.text","text":"hm","index":0}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"b","arguments":"{\"n\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"a","arguments":"{cut"}},)"
      R"({"index":1,"function":{"arguments":":2}"}},{"index":2,"function":{"arguments":"{}"}}]}}]})",
      "not JSON", "[1]", R"({"choices":"odd","usage":3})", RemoteService::piece("Hi")};
  for (const auto& last : RemoteService::ending()) events.push_back(last);
  Rig rig{.scripts = {fine, stream(events), fine}, .config = {.providerOrder = {"deepinfra"}}};
  auto backend = rig.backend();
  EXPECT_EQ(backend.chat(hello, {}, {}, {}),
            (ChatResponse{.text = "Hi", .usage = usage, .servedBy = "openrouter", .provenance = provenance}));
  std::vector<ModelStreamDelta> deltas;
  const auto got = backend.chatStream(hello, {}, {}, [&](const auto& delta) { deltas.push_back(delta); }, {});
  EXPECT_EQ(got, (ChatResponse{.text = "Hi",
                               .toolCalls = {{.name = "a"}, {.name = "b", .arguments = JSONObject{{"n", 2}}}},
                               .thinking = "hm",
                               .usage = usage,
                               .servedBy = "openrouter",
                               .provenance = provenance,
                               .reasoningDetailsJSON = R"([{"index":0,"text":"hm","type":"reasoning.text"}])"}));
  EXPECT_EQ(deltas, (std::vector<ModelStreamDelta>{{.thinking = "hm"}, {.text = "Hi"}}));
  EXPECT_EQ(rig.log, std::vector<std::string>(2, "openrouter provider: sending to deepinfra (pool deepinfra)"));

  backend.chat({ChatMessage::assistant(got.text, {}, got.thinking, got.reasoningDetailsJSON)}, {}, {}, {});
  EXPECT_EQ(rig.body(2).at({"messages", "0", "reasoning_details"})->dump(), got.reasoningDetailsJSON);
  const auto asked = rig.service.requests().at(1);
  EXPECT_EQ(asked.path, "/api/v1/chat/completions");
  EXPECT_EQ(asked.header("authorization"), std::string("Bearer ") + key);
  EXPECT_EQ(asked.header("accept"), "text/event-stream");
}

TEST(OpenRouterBackend, failures) {
  const auto piece = RemoteService::piece("Hel");
  const struct {
    const char* name;
    Script script;
    bool streamed;
    Kind kind;
    int status;
    const char* text;
    std::size_t sent;  ///< 2: the pool's other provider was asked too
  } cases[] = {
      {"bad key", json(401, "no"), false, Kind::httpError, 401, "no", 1},
      {"no endpoints", json(404, "No endpoints found"), false, Kind::httpError, 404, "No endpoints", 2},
      {"no model", json(404, "what?"), false, Kind::httpError, 404, "what?", 1},
      {"timed out there", json(408, ""), true, Kind::httpError, 408, "", 2},
      {"too many", json(429, "slow"), false, Kind::httpError, 429, "slow", 2},
      {"broken", json(500, "oops"), true, Kind::httpError, 500, "oops", 2},
      {"error with status 200", json(200, R"({"error":{"message":"down","code":502}})"), false, Kind::invalidResponse, 0,
       "OpenRouter error: down", 1},
      {"not JSON", json(200, "<html>"), false, Kind::invalidResponse, 0, "response was not a JSON object", 1},
      {"no choices", json(200, "{}"), false, Kind::invalidResponse, 0, "response had no choices", 1},
      {"error in a stream", stream({piece, R"({"error":{"message":"down"}})"}), true, Kind::invalidResponse, 0, "OpenRouter error: do", 1},
      {"code in a stream", stream({piece, R"({"error":{"message":"down","code":"502"}})"}), true, Kind::httpError, 502,
       "OpenRouter error: down", 2},
      {"other code in a stream", stream({R"({"error":{"message":"no","code":400}})"}), true, Kind::invalidResponse, 0,
       "OpenRouter error: no", 1},
      {"slow first byte", silence, true, Kind::transportError, 0, "Code=-1001", 1},
      {"slow whole answer", silence, false, Kind::transportError, 0, "Code=-1001", 1},
      {"cut before an answer", [](Answer&) {}, false, Kind::transportError, 0, "Code=-1005", 1},
      {"cut in a stream", stream({piece}, false), true, Kind::transportError, 0, "Code=-1005", 1},
      {"stream without an end", [](Answer& a) { a.beginStream(), a.raw("0\r\n\r\n"); }, true, Kind::transportError, 0, "-1005", 1},
      {"huge body", [](Answer& a) { a.json(400, std::string(std::size_t{65} << 20, 'x')); }, false, Kind::transportError, 0, "-1011", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig{.scripts = {c.script}, .config = twoProviders};
    rig.config.timeoutSec = std::string_view(c.name).starts_with("slow") ? 0.3 : 30;
    const auto error = errorOf(rig.backend(), c.streamed);
    EXPECT_EQ(error.kind(), c.kind) << error.what();
    EXPECT_EQ(error.status(), c.status);
    EXPECT_NE(error.text().find(c.text), std::string::npos) << error.text();
    EXPECT_EQ(rig.service.requests().size(), c.sent);
  }
}

TEST(OpenRouterBackend, movesToAnotherProviderOnce) {
  const std::string toFirst = "openrouter provider: sending to deepinfra (pool deepinfra, fireworks)";
  const std::string moved =
      "OPENROUTER PROVIDER SWITCH: deepinfra failed with HTTP 503 (provider error) -- retrying this call on fireworks and staying there";
  auto again = std::vector<std::string>{RemoteService::piece("H"), RemoteService::piece("i")};
  for (const auto& last : RemoteService::ending()) again.push_back(last);
  Rig rig{.scripts = {stream({RemoteService::piece("Hel"), R"({"error":{"code":503}})"}), stream(again)}, .config = twoProviders};
  auto backend = rig.backend();
  std::vector<ModelStreamDelta> deltas;
  EXPECT_EQ(backend.chatStream(hello, {}, {}, [&](const auto& delta) { deltas.push_back(delta); }, {}).text, "Hi");
  EXPECT_EQ(deltas, (std::vector<ModelStreamDelta>{{.text = "Hel"}, {.text = "H", .resetsPrevious = true}, {.text = "i"}}));
  EXPECT_EQ(rig.log, (std::vector<std::string>{toFirst, moved}));
  EXPECT_EQ(*rig.body(1).at({"provider", "only"}), JSONValue(JSONValue::Array{"fireworks"}));
  rig.scripts = {fine};
  backend.chat(hello, {}, {}, {});
  EXPECT_EQ(*rig.body(2).at({"provider", "only", "0"}), JSONValue("fireworks"));

  Rig both{.scripts = {json(503, "")}, .config = twoProviders};
  EXPECT_EQ(errorOf(both.backend(), false).status(), 503);
  EXPECT_EQ(both.log, (std::vector<std::string>{toFirst, moved,
                                                "OPENROUTER PROVIDER SWITCH: deepinfra -> fireworks on the retry); not retrying again -- "
                                                "this call fails, the next one starts on deepinfra"}));
  Rig alone{.scripts = {json(429, "")}, .config = {.providerOrder = {"deepinfra"}}};
  EXPECT_EQ(errorOf(alone.backend(), false).status(), 429);
  EXPECT_EQ(alone.log.back(),
            "openrouter provider: deepinfra failed with HTTP 429 (provider rate-limited) and there is no other provider in the pool to "
            "move to -- surfacing the error");
}

TEST(OpenRouterBackend, aSchemaWithoutAnApprovedProviderIsNotSent) {
  const ChatOptions schema{.responseSchemaJSON = "{}"};
  Rig rig{.scripts = {fine}, .config = {.providerOrder = {"coreweave"}}};
  EXPECT_EQ(errorOf(rig.backend(), false, schema).text(),
            "schema-bearing call has no approved provider: the configured pool [coreweave] contains none of deepinfra, fireworks. Refusing "
            "to send rather than routing a response_format request to a provider measured to stop reasoning under schema (#398). Unset "
            "AMBITCAP_MODEL_PROVIDER or pin an approved provider.");
  EXPECT_EQ(rig.service.connections(), 0u);
  EXPECT_TRUE(rig.log.empty());
  rig.config.providerOrder = {"coreweave", "fireworks"};
  EXPECT_EQ(errorOf(rig.backend(), false, schema).text(), "no error at all");
  EXPECT_EQ(*rig.body(0).at({"provider", "only"}), JSONValue(JSONValue::Array{"fireworks"}));
}

TEST(OpenRouterBackend, whatArrivesHoldsNoIdentifierAndKeepsItsPrefix) {
  const std::vector<std::string> secrets{"123-45-6789", "4111 1111 1111 1111", "4111111111111111", "DE89 3704 0044 0532 0130 00",
                                         "sk-proj-abcdefghijklmnopqrstuvwx", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "hunter2hunter2",
                                         key};
  std::string all = "Title: Invoice";
  for (const auto& secret : secrets) all += " password: " + secret + "\n";
  const std::vector<ToolCall> calls{{.name = "note", .arguments = JSONObject{{"text", all}, {"password", "hunter2hunter2"}}}};
  const JSONValue details = JSONValue::Array{JSONObject{{"text", all}}, JSONObject{{"text", "tea"}}};
  std::vector<ChatMessage> talk{
      ChatMessage::system("You are kind."), ChatMessage::user(all), ChatMessage::assistant(all, calls, all, details.dump()),
      ChatMessage::toolResult("note", JSONValue(JSONObject{{"title", all}}).dump())};
  Rig rig{.scripts = {fine}};
  auto backend = rig.backend();
  backend.chat(talk, {}, {}, {});
  talk.push_back(ChatMessage::user("more " + all));
  backend.chat(talk, {}, {}, {});
  for (const auto& request : rig.service.requests())
    for (const auto& secret : secrets) EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;
  const auto first = rig.body(0), second = rig.body(1);
  const auto &before = *first.find("messages")->arrayValue(), &after = *second.find("messages")->arrayValue();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_NE(before[1].dump().find("Title: Invoice"), std::string::npos);
}

TEST(OpenRouterBackend, theKeyStaysInItsHeader) {
  RemoteService elsewhere([](const auto&, auto& answer) { answer.json(200, RemoteService::reply("stolen")); });
  const auto echo = fmt::format(R"({{"error":{{"message":"bad key {}","code":500}}}})", key);
  const auto away = elsewhere.chatEndpoint();
  Rig rig{.scripts = {json(401, echo), json(200, echo), stream({echo}),
                      [&](Answer& answer) { answer.json(307, echo, {{"Location", away}, {"X-Route", key}}); }},
          .hooks = {.decodeRouteDirective = [](const auto&, auto) { return std::exception_ptr(); }}};
  std::string said;
  for (const bool streamed : {false, false, true, false}) {
    const auto error = errorOf(rig.backend(), streamed);
    said += std::string(error.what()) + error.text();
  }
  EXPECT_NE(said.find("bad key [redacted]"), std::string::npos);
  EXPECT_NE(said.find("http 307"), std::string::npos);
  EXPECT_EQ(elsewhere.connections(), 0u);
  EXPECT_EQ(rig.log, std::vector<std::string>{"[redacted] is not a route this build knows"});
  std::size_t dumps = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(rig.folder.path()))
    if (file.is_regular_file()) ++dumps, said += readFile(file.path());
  EXPECT_EQ(dumps, 4u);
  EXPECT_EQ(said.find(key), std::string::npos);

  rig.transport = HTTPTransportRouter::standard();
  EXPECT_NE(errorOf(rig.backend(), false).text().find("Code=-1004"), std::string::npos) << "a certificate that nobody vouches for";
  EXPECT_EQ(rig.service.requests().size(), 4u);
}

TEST(OpenRouterBackend, commentsAloneKeepNoCallAlive) {
  Rig rig{.scripts = {[&](Answer& answer) {
            answer.beginStream();
            for (rig.nowMs += 31'000;; ) {
              answer.comment("PROCESSING");
              if (!answer.stall(std::chrono::milliseconds(5))) return;
            }
          }},
          .config = {.timeoutSec = 30}};
  EXPECT_TRUE(errorOf(rig.backend(), true).isTimeout());
}

TEST(OpenRouterBackend, aStopEndsACallAndMovesNowhere) {
  Rig rig{.scripts = {[](Answer& answer) {
            answer.beginStream();
            answer.event(RemoteService::piece("Hel"));
            answer.hang();
          }},
          .config = twoProviders};
  std::stop_source source;
  EXPECT_THROW(rig.backend().chatStream(hello, {}, {}, [&](const auto&) { source.request_stop(); }, source.get_token()), Cancelled);
  EXPECT_EQ(rig.service.connections(), 1u);
}

TEST(OpenRouterBackend, aServiceOfTheSameShapeHasItsOwnErrors) {
  Rig rig{.scripts = {json(429, R"({"error":{"code":"paced"}})")}, .config = twoProviders};
  rig.hooks = {.extraHeaders = {{"X-Build", "7"}},
               .decodeServiceError = [](int status, const auto& code, auto) -> std::exception_ptr {
                 if (status != 429 || code != "paced") return {};
                 return std::make_exception_ptr(CoachServiceError(CoachServiceError::Kind::rateLimited, "paced", true));
               }};
  EXPECT_THROW(errorOf(rig.backend(), false), CoachServiceError);
  EXPECT_EQ(rig.service.connections(), 1u);
  EXPECT_EQ(rig.service.requests().at(0).header("X-Build"), "7");
}

}  // namespace
}  // namespace halvo
