#include "AmbitudeCore/Backends/Factory/ModelSelection.h"

#include <gtest/gtest.h>

#include "AmbitudeCore/Backends/Factory/EndpointOverridePolicy.h"
#include "AmbitudeCore/Backends/Factory/OfflineMode.h"
#include "tests/AmbitudeCore/Backends/Factory/ShortEnvironment.h"

namespace halvo {
namespace {

using namespace ModelBackendFactory;
using test::env;

TEST(ModelSelection, describesWhatIsChosen) {
  const struct { Environment environment; const char* line; } cases[] = {
      {{}, "local llama-server (gemma4:12b-it-qat)"},
      {env("B= CHECK=a"), "local llama-server (a)"},
      {env("B=local MODEL=b CHECK=a"), "local llama-server (b)"},
      {env("B=openrouter KEY=k"),
       "openrouter (deepseek/deepseek-v4-flash-0731, reasoning=low, provider=unpinned), fallback=local (gemma4:12b-it-qat)"},
      {env("B=openrouter MODEL=x/y EFFORT=high SPARE=f"), "openrouter (x/y, reasoning=high, provider=unranked), fallback=local (f)"},
      {env("B=openrouter PIN=fireworks FALLBACK=No"),
       "openrouter (deepseek/deepseek-v4-flash-0731, reasoning=low, provider=fireworks (pinned)), no fallback"},
      {env("B=proxy PROXY=https://c.example FALLBACK=0"), "proxy (https://c.example), no fallback"},
      {env("B=proxy PROXY=http://c.example"), "proxy (NOT CONFIGURED)"},
      {env("B=openrouter KEY=k OFFLINE=1 MODEL=x/y CHECK=a"), "local llama-server (a) [offline mode -- AMBITCAP_MODEL_BACKEND ignored]"},
      {env("B=OpenRouter"),
       "AMBITCAP_MODEL_BACKEND=\"OpenRouter\" is not a recognized backend (expected \"ollama\", \"openrouter\" or \"proxy\")."},
  };
  for (const auto& c : cases) EXPECT_EQ(describeSelection(c.environment), c.line);
}

TEST(ModelSelection, factsOfAnEnvironment) {
  using Keys = std::vector<std::string>;
  const struct {
    const char* name;
    Environment environment;
    bool isLocal, isProxy, isDeepSeek, ranks, proxyAlone, starts;
    Keys required;
  } cases[] = {
      {"nothing said", {}, true, false, false, false, false, true, {}},
      {"remote", env("B=openrouter KEY=k"), false, false, true, true, false, true, {"OPENROUTER_API_KEY"}},
      {"a blank key is none", env("B=openrouter KEY="), false, false, true, true, false, false, {"OPENROUTER_API_KEY"}},
      {"pinned", env("B=openrouter KEY=k PIN=p"), false, false, true, false, false, true, {"OPENROUTER_API_KEY"}},
      {"another of the family", env("B=openrouter KEY=k MODEL=deepseek/r"), false, false, true, false, false, true, {"OPENROUTER_API_KEY"}},
      {"another model", env("B=openrouter KEY=k MODEL=x/y"), false, false, false, false, false, true, {"OPENROUTER_API_KEY"}},
      {"offline beats all", env("B=openrouter OFFLINE=1"), true, false, false, false, false, true, {}},
      {"only \"1\" is offline", env("B=nonsense OFFLINE=true"), false, false, false, false, false, false, {}},
      {"proxy", env("B=proxy"), false, true, false, false, false, true, {"AMBITCAP_PROXY_URL"}},
      {"proxy alone", env("B=proxy FALLBACK=false"), false, true, false, false, true, true, {"AMBITCAP_PROXY_URL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coachPrimaryIsLocal(c.environment), c.isLocal);
    EXPECT_EQ(coachPrimaryIsProxy(c.environment), c.isProxy);
    EXPECT_EQ(selectsDeepSeek(c.environment), c.isDeepSeek);
    EXPECT_EQ(ranksProviders(c.environment), c.ranks);
    EXPECT_EQ(proxyWithoutFallback(c.environment), c.proxyAlone);
    EXPECT_EQ(!fatalReason(c.environment), c.starts);
    EXPECT_EQ(coachDriverRequiredConfigKeys(c.environment), c.required);
    EXPECT_EQ(isLocallyServed("openrouter", c.environment), c.isLocal);
    for (const auto* name : {"ollama", "local", "the local model"}) EXPECT_TRUE(isLocallyServed(name, c.environment));
  }
  EXPECT_EQ(coachDriverRequiredConfigKeys(env("B=proxy"), "https://compiled.in"), Keys{});
  EXPECT_EQ(localCheckModel(env("CHECK=a SMALL=small MODEL=big")), "small");
  EXPECT_EQ(localCheckModel(env("CHECK=a MODEL=big")), "a");
  EXPECT_TRUE(OfflineMode::isPinnedFromOutside(env("OFFLINE=0"), {}));
  EXPECT_FALSE(OfflineMode::isPinnedFromOutside(env("OFFLINE=1"), {"AMBITCAP_OFFLINE_MODE"}));
}

TEST(EndpointOverridePolicy, httpsOrLoopback) {
  for (const auto* good :
       {"https://a.example", " https://a.example:8443/x ", "http://127.0.0.1:1/", "http://localhost", "http://[::1]:8080/v1"})
    EXPECT_TRUE(EndpointOverridePolicy::validated(good)) << good;
  for (const auto* bad : {"", "a.example", "http://a.example", "http://127.0.0.1.a.example", "http://127.0.0.1@a.example", "http://127.1",
                          "ftp://localhost", "https://me:secret@a.example", "https://a.example:99999", "https://", "http+unix://x"})
    EXPECT_FALSE(EndpointOverridePolicy::validated(bad)) << bad;
  EXPECT_EQ(EndpointOverridePolicy::endpoint("https://a.example/", "/v1/c"), "https://a.example/v1/c");
  EXPECT_EQ(EndpointOverridePolicy::endpoint("https://a.example/own", "/v1/c"), "https://a.example/own");
  EXPECT_EQ(EndpointOverridePolicy::refusalReason("http://x", "K"),
            "K ignored: an override must be https, or plain http only to a loopback host (#993)");
}

}  // namespace
}  // namespace halvo
