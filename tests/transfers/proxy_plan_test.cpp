// The way out as curl would choose it: the proxy variables' forms, no_proxy,
// and the routes they give (absolute form through a forward proxy, a tunnel
// for https, never the proxy's credentials to an origin).
#include "transfers/proxy_plan.h"

#include <gtest/gtest.h>

namespace {

ProxyRules Rules(std::string http, std::string https = "", std::string none = "",
                 std::string all = "") {
    plat::ProxyEnvironment environment;
    environment.httpProxy = std::move(http);
    environment.httpsProxy = std::move(https);
    environment.noProxy = std::move(none);
    environment.allProxy = std::move(all);
    return ParseProxyRules(environment);
}

}  // namespace

TEST(ProxyPlan, ProxyValuesAreReadAsCurlReadsThem) {
    ProxyChoice choice = ParseProxyValue("http://u%40x:p%3Aw@proxy.lan:3128/", "http_proxy");
    ASSERT_TRUE(choice.server);
    EXPECT_EQ(choice.server->host, "proxy.lan");
    EXPECT_EQ(choice.server->port, 3128);
    // base64("u@x:p:w")
    EXPECT_EQ(choice.server->authorization, "Basic dUB4OnA6dw==");
    EXPECT_EQ(choice.server->label, "proxy.lan:3128");

    choice = ParseProxyValue("  Proxy.Lan  ", "http_proxy");  // no scheme, no port: 1080
    ASSERT_TRUE(choice.server);
    EXPECT_EQ(choice.server->port, 1080);
    EXPECT_TRUE(choice.server->authorization.empty());
    choice = ParseProxyValue("HTTP://[::1]:8080", "http_proxy");
    ASSERT_TRUE(choice.server);
    EXPECT_EQ(choice.server->host, "::1");
    EXPECT_EQ(choice.server->port, 8080);
    EXPECT_FALSE(ParseProxyValue("", "http_proxy").server);

    for (const char* bad : {"socks5://p:1080", "https://p:443", "http://:8080", "p:0", "p:65536",
                            "p:80x", "[::1"}) {
        choice = ParseProxyValue(bad, "https_proxy");
        EXPECT_FALSE(choice.server) << bad;
        EXPECT_NE(choice.unusable.find("https_proxy"), std::string::npos) << bad;
    }
    EXPECT_NE(ParseProxyValue("socks5://p", "x").unusable.find("socks5"), std::string::npos);
}

TEST(ProxyPlan, NoProxyNamesHostsAndEverythingBelowThem) {
    const ProxyRules rules = Rules("p:1", "", " example.com, .Corp.Lan ,10.0.0.1:8080,[::1]");
    for (const char* host : {"example.com", "cdn.example.com", "EXAMPLE.COM.", "a.corp.lan",
                             "corp.lan", "10.0.0.1", "::1"})
        EXPECT_TRUE(BypassesProxy(rules, host)) << host;
    for (const char* host : {"badexample.com", "example.com.evil", "lan", "10.0.0.10"})
        EXPECT_FALSE(BypassesProxy(rules, host)) << host;
    EXPECT_TRUE(BypassesProxy(Rules("p:1", "", "*"), "anything"));
    EXPECT_FALSE(BypassesProxy(Rules("p:1", "", "*.example.com"), "other.com"));
}

TEST(ProxyPlan, RoutesGoStraightThroughAForwardProxyOrThroughATunnel) {
    const ProxyRules rules = Rules("http://u:p@127.0.0.1:3128", "127.0.0.1:3129", "direct.lan");
    HttpRoute route;
    std::string why;
    ASSERT_TRUE(PlanRoute("http://origin.lan:8080/a/b?c", rules, &route, &why)) << why;
    EXPECT_EQ(route.connectHost, "127.0.0.1");
    EXPECT_EQ(route.connectPort, 3128);
    EXPECT_FALSE(route.tls);
    EXPECT_EQ(route.requestTarget, "http://origin.lan:8080/a/b?c");
    EXPECT_EQ(route.hostHeader, "origin.lan:8080");
    EXPECT_EQ(route.proxyAuthorization, "Basic dTpw");
    EXPECT_TRUE(route.tunnelTarget.empty());

    ASSERT_TRUE(PlanRoute("https://origin.lan/x", rules, &route, &why)) << why;
    EXPECT_EQ(route.connectPort, 3129);
    EXPECT_TRUE(route.tls);
    EXPECT_EQ(route.tlsName, "origin.lan");  // the certificate checked is the origin's
    EXPECT_EQ(route.tunnelTarget, "origin.lan:443");
    EXPECT_EQ(route.requestTarget, "/x");
    EXPECT_EQ(route.hostHeader, "origin.lan");

    // Kept connections are never shared between the ways out.
    HttpRoute direct;
    ASSERT_TRUE(PlanRoute("http://origin.lan:8080/a", Rules(""), &direct, &why));
    ASSERT_TRUE(PlanRoute("http://origin.lan:8080/a", rules, &route, &why));
    EXPECT_NE(direct.poolKey, route.poolKey);

    ASSERT_TRUE(PlanRoute("http://www.direct.lan/x", rules, &route, &why));
    EXPECT_EQ(route.connectHost, "www.direct.lan");
    EXPECT_EQ(route.requestTarget, "/x");
    EXPECT_TRUE(route.proxyAuthorization.empty());
}

TEST(ProxyPlan, AnUnusableProxyFailsItsSchemeOnlyAndAllProxyFillsTheGaps) {
    const ProxyRules rules = Rules("", "socks5://127.0.0.1:1080", "", "127.0.0.1:9000");
    HttpRoute route;
    std::string why;
    ASSERT_TRUE(PlanRoute("http://a.lan/x", rules, &route, &why)) << why;
    EXPECT_EQ(route.connectPort, 9000);  // all_proxy stands in for http_proxy
    EXPECT_FALSE(PlanRoute("https://a.lan/x", rules, &route, &why));
    EXPECT_NE(why.find("socks5"), std::string::npos) << why;
    EXPECT_FALSE(PlanRoute("ftp://a.lan/x", rules, &route, &why));
}
