#include "instance/java/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "testing/scoped_env.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace utils::java_proxy {
namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

constexpr const char* VARIABLES[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                     "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

// The proxy variables exactly as given, every other one unset.
class ProxyEnv {
  public:
    explicit ProxyEnv(const Env& values) {
        for (const char* name : VARIABLES) {
            env_.unset(name);
        }
        for (const auto& [name, value] : values) {
            env_.set(name, value);
        }
    }

  private:
    vantor::test::ScopedEnv env_;
};

Args args_with(const Env& values) {
    ProxyEnv env(values);
    return jvm_args_from_env();
}

TEST(JavaProxy, VariablesBecomeJavaProxyProperties) {
    struct Case {
        std::string name;
        Env env;
        Args args;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, {}},
        {"no_proxy alone", {{"NO_PROXY", "localhost"}}, {}},
        {"host and port without a scheme",
         {{"http_proxy", "proxy.local:3128"}},
         {"-Dhttp.proxyHost=proxy.local", "-Dhttp.proxyPort=3128", "-Dhttps.proxyHost=proxy.local",
          "-Dhttps.proxyPort=3128"}},
        {"ALL_PROXY with credentials, given once",
         {{"ALL_PROXY", "http://user:secret@proxy.local:8080"}},
         {"-Dhttp.proxyHost=proxy.local", "-Dhttp.proxyPort=8080", "-Dhttps.proxyHost=proxy.local",
          "-Dhttps.proxyPort=8080", "-Dhttp.proxyUser=user", "-Dhttp.proxyPassword=secret"}},
        {"a blank upper-case variable hides the lower-case one",
         {{"HTTP_PROXY", "  "}, {"http_proxy", "http://hidden:1"}},
         {}},
        {"HTTPS_PROXY alone serves plain HTTP too",
         {{"HTTPS_PROXY", "https://secure.local"}},
         {"-Dhttp.proxyHost=secure.local", "-Dhttp.proxyPort=443", "-Dhttps.proxyHost=secure.local",
          "-Dhttps.proxyPort=443"}},
        {"default ports",
         {{"HTTP_PROXY", "http://a.local"}, {"HTTPS_PROXY", "https://b.local"}},
         {"-Dhttp.proxyHost=a.local", "-Dhttp.proxyPort=80", "-Dhttps.proxyHost=b.local",
          "-Dhttps.proxyPort=443"}},
        {"two proxies with their own credentials",
         {{"HTTP_PROXY", "http://u1@a.local:1"}, {"HTTPS_PROXY", "http://u2:p2@b.local:2"}},
         {"-Dhttp.proxyHost=a.local", "-Dhttp.proxyPort=1", "-Dhttps.proxyHost=b.local",
          "-Dhttps.proxyPort=2", "-Dhttp.proxyUser=u1", "-Dhttps.proxyUser=u2",
          "-Dhttps.proxyPassword=p2"}},
        {"the user name keeps its escapes",
         {{"HTTP_PROXY", "http://do%40main:p%3Ass@a.local:1"}},
         {"-Dhttp.proxyHost=a.local", "-Dhttp.proxyPort=1", "-Dhttps.proxyHost=a.local",
          "-Dhttps.proxyPort=1", "-Dhttp.proxyUser=do%40main", "-Dhttp.proxyPassword=p%3Ass"}},
        {"SOCKS for both, with the host list",
         {{"HTTP_PROXY", "socks5h://s.local:1080"},
          {"HTTPS_PROXY", "socks5h://other.local:1081"},
          {"NO_PROXY", "localhost"}},
         {"-DsocksProxyHost=s.local", "-DsocksProxyPort=1080", "-Dhttp.nonProxyHosts=localhost"}},
        {"SOCKS mixed with a plain proxy is written as HTTP",
         {{"HTTP_PROXY", "socks5://s.local:1080"}, {"HTTPS_PROXY", "http://h.local:3128"}},
         {"-Dhttp.proxyHost=s.local", "-Dhttp.proxyPort=1080", "-Dhttps.proxyHost=h.local",
          "-Dhttps.proxyPort=3128"}},
        {"an IPv6 proxy keeps its brackets",
         {{"HTTP_PROXY", "http://[::1]:3128"}},
         {"-Dhttp.proxyHost=[::1]", "-Dhttp.proxyPort=3128", "-Dhttps.proxyHost=[::1]",
          "-Dhttps.proxyPort=3128"}},
        {"the host list is trimmed and wildcarded",
         {{"http_proxy", "p.local:1"}, {"no_proxy", " localhost , ,.corp.example,*,10.0.0.1,"}},
         {"-Dhttp.proxyHost=p.local", "-Dhttp.proxyPort=1", "-Dhttps.proxyHost=p.local",
          "-Dhttps.proxyPort=1", "-Dhttp.nonProxyHosts=localhost|*.corp.example|*|10.0.0.1"}},
        {"an empty host list adds nothing",
         {{"http_proxy", "p.local:1"}, {"NO_PROXY", ", ,"}},
         {"-Dhttp.proxyHost=p.local", "-Dhttp.proxyPort=1", "-Dhttps.proxyHost=p.local",
          "-Dhttps.proxyPort=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(args_with(c.env), c.args) << c.name;
    }
}

TEST(JavaProxy, AnUnusableVariableIsLoggedAndGivesNoProperties) {
    struct Case {
        std::string name;
        Env env;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"SOCKS without a port",
         {{"HTTP_PROXY", "socks5://s.local"}},
         R"(invalid proxy URL "socks5://s.local": missing port)"},
        {"an unsupported scheme",
         {{"HTTP_PROXY", "ftp://f.local"}},
         R"(invalid proxy URL "ftp://f.local": unsupported proxy scheme: ftp)"},
        {"a URL that does not parse",
         {{"HTTP_PROXY", "http://bad host:1"}},
         R"(invalid proxy URL "http://bad host:1": )"},
        {"the first bad variable stops the rest",
         {{"HTTP_PROXY", "ws://w.local"}, {"HTTPS_PROXY", "http://fine.local:1"}},
         R"(invalid proxy URL "ws://w.local": unsupported proxy scheme: ws)"},
        {"the password is masked",
         {{"ALL_PROXY", "ftp://user:hunter2@f.local/x"}},
         R"(invalid proxy URL "ftp://***@f.local/x": unsupported proxy scheme: ftp)"},
        {"a password with an at sign is masked whole",
         {{"HTTPS_PROXY", "socks5://u:pa@ss@s.local"}},
         R"(invalid proxy URL "socks5://***@s.local": missing port)"},
        {"a password with a slash is masked whole",
         {{"HTTP_PROXY", "http://bob:se/cret@proxy:3128"}},
         R"(invalid proxy URL "http://***@proxy:3128": )"},
        {"a password with a question mark or hash is masked whole",
         {{"HTTP_PROXY", "ftp://bob:se?cr#et@proxy:3128"}},
         R"(invalid proxy URL "ftp://***@proxy:3128": invalid port number)"},
        {"control characters are escaped",
         {{"HTTP_PROXY", "ftp://a\tb"}},
         R"(invalid proxy URL "ftp://a\tb": )"},
    };
    for (const auto& c : cases) {
        vantor::test::LogCapture capture;
        EXPECT_EQ(args_with(c.env), Args{}) << c.name;
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find("WARN utils::java_proxy - Ignoring invalid HTTP proxy environment "
                                "variables: " +
                                c.warning),
                  std::string::npos)
            << c.name << ": " << lines[0];
        EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
        EXPECT_EQ(lines[0].find("pa@ss"), std::string::npos);
        EXPECT_EQ(lines[0].find("cret"), std::string::npos);
        EXPECT_EQ(lines[0].find("cr#et"), std::string::npos);
    }
}

TEST(JavaProxy, ThePiecesReadAndWriteAsTheyShould) {
    {
        ProxyEnv env({{"HTTP_PROXY", "\xff\xfe"}, {"http_proxy", " http://x.local:1 "}});
        // Not UTF-8 counts as unset.
        EXPECT_EQ(read_env_any(HTTP_PROXY_VARS), "http://x.local:1");
        auto endpoint = read_proxy_endpoint(HTTP_PROXY_VARS);
        ASSERT_TRUE(endpoint && *endpoint);
        EXPECT_EQ(**endpoint, (ProxyEndpoint{"x.local", 1, std::nullopt, std::nullopt, false}));
        EXPECT_EQ(read_proxy_endpoint(HTTPS_PROXY_VARS), std::nullopt);
    }
    Args args;
    push_proxy_auth_jvm_args(args, "https", ProxyEndpoint{"h", 1, "user", std::nullopt, false});
    push_proxy_auth_jvm_args(args, "http", ProxyEndpoint{"h", 1, std::nullopt, "pw", false});
    EXPECT_EQ(args, (Args{"-Dhttps.proxyUser=user", "-Dhttp.proxyPassword=pw"}));
    EXPECT_EQ(no_proxy_to_java_hosts(""), "");
    EXPECT_EQ(mask_proxy_passwords({"-Dhttp.proxyPassword=pw", "-Dhttps.proxyPassword=a=b",
                                    "-Dhttp.proxyUser=u", "-cp", "x.proxyPassword=y"}),
              (Args{"-Dhttp.proxyPassword=***", "-Dhttps.proxyPassword=***", "-Dhttp.proxyUser=u",
                    "-cp", "x.proxyPassword=y"}));
}

}  // namespace
}  // namespace utils::java_proxy
