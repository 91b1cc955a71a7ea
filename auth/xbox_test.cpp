/*
 * Runs the whole token exchange against a scripted local server and checks what was sent, how many
 * requests were made and which error came back. The fixture scripts one answer for each of the
 * three steps, and its exchange() runs a new flow to the end. A table of failures shows that the
 * chain stops at the failing step, though good answers are ready for the later ones. The remaining
 * tests cover empty XSTS claims, unknown refusal codes, error texts and a connection that is
 * refused.
 */
#include "auth/xbox.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "auth/test_support.hpp"
#include "utils/net/http_test_support.hpp"

namespace auth::xbox {
namespace {

using vantor::test::ScriptedResponse;
using Kind = MinecraftAuthorizationError::Kind;

// Builds an error with an empty `source`, so it is used only for kinds whose texts need no
// attached data.
MinecraftAuthorizationError error_of(Kind kind) {
    MinecraftAuthorizationError error;
    error.kind = kind;
    return error;
}

// Two entries with different hashes, so that taking the wrong one shows in the login body.
// "IssueInstant" is not a field of the record and must not disturb decoding.
constexpr std::string_view USER_OK =
    R"({"IssueInstant":"x","Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"hash-1"},{"uhs":"hash-2"}]}})";
// Carries a hash of its own, which must not reach the login request.
constexpr std::string_view XSTS_OK =
    R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"other-hash","gtg":"x"}]}})";
// "roles" and "extra" stand for fields the record does not name; the login still has to decode.
constexpr std::string_view LOGIN_OK =
    R"({"username":"u-1","roles":[],"access_token":"game-token","token_type":"Bearer","expires_in":86400,"extra":{"a":1}})";

class XboxExchange : public vantor::test::auth::Services {
  protected:
    XboxEndpoints endpoints() const { return options().microsoft.xbox; }

    // The first path segment belongs to the endpoint address and the rest is added by the flow:
    // "/xsts/xsts/authorize" is the prefix "/xsts" followed by "/xsts/authorize".
    void route(ScriptedResponse user, ScriptedResponse xsts, ScriptedResponse login) {
        server.route("POST", "/xbl/user/authenticate", std::move(user));
        server.route("POST", "/xsts/xsts/authorize", std::move(xsts));
        server.route("POST", "/mc/authentication/login_with_xbox", std::move(login));
    }

    std::expected<MinecraftAuthenticationResponse, MinecraftAuthorizationError> exchange(
        std::string token = "ms-token") {
        // Made afresh for each call; since run() hands back the finished result, the local flow
        // outlives the work.
        MinecraftAuthorizationFlow flow(client, endpoints());
        return run(flow.exchange_microsoft_token(std::move(token)));
    }
};

TEST_F(XboxExchange, ThreeRequestsInTurnWithTheirExactBodies) {
    route(ScriptedResponse::json(200, std::string(USER_OK)),
          ScriptedResponse::json(200, std::string(XSTS_OK)),
          ScriptedResponse::json(200, std::string(LOGIN_OK)));
    // A token with characters JSON must escape goes through byte for byte.
    auto result = exchange("t=1&\"x\"/+");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->access_token, "game-token");
    EXPECT_EQ(result->username, "u-1");
    EXPECT_EQ(result->token_type, MinecraftTokenType::Bearer);
    EXPECT_EQ(result->expires_in, 86400u);

    auto requests = server.requests();
    // An assertion that stops the test, because the lines below index the list up to 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/xbl/user/authenticate");
    // Compared as text, so key order counts as well as the values. The quotes in the token arrive
    // escaped, while "&", "/" and "+" are unchanged, and "SiteName" has neither port nor path.
    EXPECT_EQ(
        requests[0].body,
        R"({"Properties":{"AuthMethod":"RPS","SiteName":"127.0.0.1","RpsTicket":"t=1&\"x\"/+"},)"
        R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(requests[1].path, "/xsts/xsts/authorize");
    EXPECT_EQ(requests[1].body,
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
              R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    // The user hash of the first request's first entry, not the XSTS one's.
    EXPECT_EQ(requests[2].path, "/mc/authentication/login_with_xbox");
    EXPECT_EQ(requests[2].body, R"({"identityToken":"XBL3.0 x=hash-1;xsts-token"})");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

// Each row puts one bad answer at step 1, 2 or 3 and names the expected kind and the number of
// requests. A count of 1 or 2 proves that the later steps, scripted to succeed, were not tried.
TEST_F(XboxExchange, FailuresEndTheExchangeAtTheirStep) {
    const auto ok_user = ScriptedResponse::json(200, std::string(USER_OK));
    const auto ok_xsts = ScriptedResponse::json(200, std::string(XSTS_OK));
    const auto ok_login = ScriptedResponse::json(200, std::string(LOGIN_OK));
    auto json = [](unsigned status, std::string body) {
        return ScriptedResponse::json(status, std::move(body));
    };
    // XSTS refuses an account as 401 with the reason's code.
    auto refusal = [](std::int64_t xerr) {
        // Fills in all four fields, since a refusal that lacks one decodes as MissingClaims
        // whatever its code says.
        return ScriptedResponse::json(
            401, R"({"Identity":"0","XErr":)" + std::to_string(xerr) +
                     R"(,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})");
    };
    struct Case {
        const char* name;
        ScriptedResponse user, xsts, login;
        Kind kind;
        // How many requests this case may cause, which is also the number of the step that fails.
        std::size_t requests;
        // Set only where the HTTP status itself is the failure. Undecodable answers are Http
        // errors without a status, so their rows leave it empty.
        std::optional<std::uint16_t> status = std::nullopt;
    };
    // The rows follow the order of the steps. In the first, a missing or mistyped "DisplayClaims"
    // fails decoding and gives Http, while well-formed claims without a hash give MissingClaims.
    // In the second, only a 401 is read as a refusal: the same kind of code under 403 stays Http.
    // In the third, "expires_in" must fit an unsigned 32-bit integer, so -1, 1.5 and 4294967296,
    // one more than the largest value 4294967295, are rejected, and "bearer" fails because the
    // token type is matched with its case.
    const Case cases[] = {
        {"no claims", json(200, R"({"Token":"t","DisplayClaims":{}})"), ok_xsts, ok_login,
         Kind::MissingClaims, 1},
        {"empty xui", json(200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"), ok_xsts, ok_login,
         Kind::MissingClaims, 1},
        {"xui without uhs", json(200, R"({"Token":"t","DisplayClaims":{"xui":[{"x":"y"}]}})"),
         ok_xsts, ok_login, Kind::MissingClaims, 1},
        {"no DisplayClaims", json(200, R"({"Token":"t"})"), ok_xsts, ok_login, Kind::Http, 1},
        {"claim not text", json(200, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":1}]}})"),
         ok_xsts, ok_login, Kind::Http, 1},
        {"user 401", json(401, R"({"XErr":2148916233})"), ok_xsts, ok_login, Kind::Http, 1, 401},
        {"user 500", json(500, "{}"), ok_xsts, ok_login, Kind::Http, 1, 500},
        {"no xbox", ok_user,
         json(401, R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://x"})"),
         ok_login, Kind::NoXbox, 2},
        {"child", ok_user,
         json(401, R"({"Identity":"0","XErr":2148916238,"Message":"","Redirect":"https://x"})"),
         ok_login, Kind::AddToFamily, 2},
        {"region", ok_user, refusal(2148916235), ok_login, Kind::RegionUnavailable, 2},
        {"adult verification", ok_user, refusal(2148916236), ok_login, Kind::AdultVerification, 2},
        {"age verification", ok_user, refusal(2148916237), ok_login, Kind::AdultVerification, 2},
        {"banned", ok_user, refusal(2148916227), ok_login, Kind::Banned, 2},
        {"unknown refusal", ok_user, refusal(2148916229), ok_login, Kind::Refused, 2},
        {"refusal without a reason", ok_user,
         json(401, R"({"Identity":"0","XErr":0,"Message":"","Redirect":""})"), ok_login,
         Kind::Refused, 2},
        {"refusal without Redirect", ok_user,
         json(401, R"({"Identity":"0","XErr":2148916238,"Message":""})"), ok_login,
         Kind::MissingClaims, 2},
        {"refusal XErr not an integer", ok_user,
         json(401, R"({"Identity":"0","XErr":"2148916238","Message":"","Redirect":""})"), ok_login,
         Kind::MissingClaims, 2},
        {"empty refusal", ok_user, ScriptedResponse::text(401, ""), ok_login, Kind::MissingClaims,
         2},
        {"xsts 403", ok_user, json(403, R"({"XErr":2148916233})"), ok_login, Kind::Http, 2, 403},
        {"xsts not JSON", ok_user, ScriptedResponse::text(200, "<html>"), ok_login, Kind::Http, 2},
        {"login lower-case bearer", ok_user, ok_xsts,
         json(200, R"({"username":"u","access_token":"a","token_type":"bearer","expires_in":1})"),
         Kind::Http, 3},
        {"login without expires_in", ok_user, ok_xsts,
         json(200, R"({"username":"u","access_token":"a","token_type":"Bearer"})"), Kind::Http, 3},
        {"login negative expires_in", ok_user, ok_xsts,
         json(200, R"({"username":"u","access_token":"a","token_type":"Bearer","expires_in":-1})"),
         Kind::Http, 3},
        {"login fractional expires_in", ok_user, ok_xsts,
         json(200, R"({"username":"u","access_token":"a","token_type":"Bearer","expires_in":1.5})"),
         Kind::Http, 3},
        {"login expires_in beyond 32 bits", ok_user, ok_xsts,
         json(
             200,
             R"({"username":"u","access_token":"a","token_type":"Bearer","expires_in":4294967296})"),
         Kind::Http, 3},
        {"login 429", ok_user, ok_xsts, json(429, "{}"), Kind::Http, 3, 429},
    };
    for (const auto& c : cases) {
        // All three paths are scripted again for every row, so no answer is left over from the row
        // before.
        route(c.user, c.xsts, c.login);
        // The server is shared by all rows and its count keeps growing, so each row is judged by
        // the difference: 4 before and 6 after means two requests.
        const auto before = server.request_count();
        auto result = exchange();
        // Stops at the first row that succeeds, because error() may not be called on a result that
        // holds a value.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().debug();
        EXPECT_EQ(server.request_count() - before, c.requests) << c.name;
        if (c.kind == Kind::Http) {
            // Has to stop the test on null, as the next two checks follow the pointer.
            ASSERT_NE(result.error().http_error(), nullptr) << c.name;
            EXPECT_EQ(result.error().message(), result.error().http_error()->message()) << c.name;
            // Both sides are optional, so a decoding failure passes by having no status on either
            // side.
            EXPECT_EQ(result.error().http_error()->status(), c.status) << c.name;
        } else {
            // Kinds other than Http, Refused included, must not expose a client error.
            EXPECT_EQ(result.error().http_error(), nullptr) << c.name;
        }
    }
}

// Empty claims are fatal in the first step but not in the second, from which only the token is
// used.
TEST_F(XboxExchange, AcceptsAnXstsAnswerWithEmptyClaims) {
    route(ScriptedResponse::json(200, std::string(USER_OK)),
          ScriptedResponse::json(200, R"({"Token":"xsts-2","DisplayClaims":{}})"),
          ScriptedResponse::json(200, std::string(LOGIN_OK)));
    ASSERT_TRUE(exchange());
    // The last request is the login: it joins the new XSTS token with the hash kept from the first
    // step.
    EXPECT_EQ(server.requests().back().body, R"({"identityToken":"XBL3.0 x=hash-1;xsts-2"})");
}

// 2148916229 is none of the named XERR constants, so it takes the default branch. It is also above
// 2147483647, the largest signed 32-bit value, so the check would notice a code cut to 32 bits.
TEST_F(XboxExchange, AnUnknownRefusalIsNamedByItsCode) {
    route(ScriptedResponse::json(200, std::string(USER_OK)),
          ScriptedResponse::json(
              401, R"({"Identity":"0","XErr":2148916229,"Message":"","Redirect":""})"),
          ScriptedResponse::json(200, std::string(LOGIN_OK)));
    auto result = exchange();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Xbox Live refused the account (XErr 2148916229)");
    EXPECT_EQ(result.error().debug(), "Refused(2148916229)");
}

// The expected texts are written out instead of read from player_texts, so a change of wording
// there fails here.
TEST(XboxExchangeErrors, MessagesAndDiagnostics) {
    EXPECT_EQ(error_of(Kind::NoXbox).message(), "Account does not have xbox");
    EXPECT_EQ(error_of(Kind::AddToFamily).message(), "Minor must be added to microsoft family");
    EXPECT_EQ(error_of(Kind::MissingClaims).message(), "missing claims from response");
    EXPECT_EQ(error_of(Kind::RegionUnavailable).message(),
              "Xbox Live is not available in this account's country or region; sign in with an "
              "account from another region");
    EXPECT_EQ(error_of(Kind::AdultVerification).message(),
              "This account needs adult verification: complete it on xbox.com, then sign in "
              "again");
    EXPECT_EQ(error_of(Kind::Banned).message(),
              "This account is banned from Xbox; contact Xbox Support");
    // Uses a real client error, since message() and debug() hand over to it for this kind.
    auto http = MinecraftAuthorizationError::from_http(
        vantor::test::http_error(utils::http::Error::Kind::Status, 503));
    EXPECT_EQ(http.message(), http.http_error()->message());
    EXPECT_EQ(http.debug(), "Http(" + http.http_error()->debug() + ")");
    EXPECT_EQ(error_of(Kind::NoXbox).debug(), "NoXbox");
}

TEST_F(XboxExchange, RefusedConnectionIsAnHttpError) {
    // Finds a port with no listener: port 0 lets the system pick a free one, and the acceptor
    // closes when the lambda returns, leaving just the number.
    std::uint16_t closed = [] {
        boost::asio::io_context context;
        boost::asio::ip::tcp::acceptor acceptor(context,
                                                {boost::asio::ip::make_address("127.0.0.1"), 0});
        return acceptor.local_endpoint().port();
    }();
    XboxEndpoints unreachable = endpoints();
    // Only the first step's address changes; the exchange fails there and does not reach the other
    // two.
    unreachable.user_auth_url = "http://127.0.0.1:" + std::to_string(closed);
    MinecraftAuthorizationFlow flow(client, unreachable);
    auto result = run(flow.exchange_microsoft_token("ms-token"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Http);
    // Tells a failed connection from the other causes that share the kind Http, such as a bad
    // status or body.
    EXPECT_TRUE(result.error().http_error()->is_connect());
}

}  // namespace
}  // namespace auth::xbox
