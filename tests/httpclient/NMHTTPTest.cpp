#include "httpclient/NMHTTP.h"

#include <gtest/gtest.h>

#include <set>

#include "support/TestFiles.h"
#include "support/ScriptedServer.h"

using namespace zephyrine::httpclient;
using namespace zephyrine::httpclient::test;
using zephyrine::test::ReadFile;
using zephyrine::test::TTempDir;

namespace {

const std::string kAccept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const std::string kContentType = "Content-type: application/x-www-form-urlencoded\r\n\r\n";

// Control bytes in a request only as CR LF line ends.
bool OnlyLineEndControls(const std::string& request) {
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto c = static_cast<unsigned char>(request[i]);
        if (c == '\r' && i + 1 < request.size() && request[i + 1] == '\n')
            ++i;
        else if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

}  // namespace

TEST(NMHTTP, ParseUrlForms) {
    struct {
        const char* what;
        std::string url, host;
        int port;
        std::string wantHost;
        int wantPort;
        std::string wantPath, wantUrl, error;
    } const cases[] = {
        {"scheme and host: path / appended", "http://example.com", "", 0, "example.com", 80, "/",
         "http://example.com/", ""},
        {"port after the colon", "http://h:8080/a/b?c=d", "", 0, "h", 8080, "/a/b?c=d",
         "http://h:8080/a/b?c=d", ""},
        {"port up to a further colon", "http://h:82:99/x", "", 0, "h", 82, "/x", "", ""},
        {"no scheme", "h2/x", "", 0, "h2", 80, "/x", "", ""},
        {"host and port alone", "h3:81", "", 0, "h3", 81, "/", "h3:81/", ""},
        {"a path keeps host and port", "/only/path", "keep", 8081, "keep", 8081, "/only/path", "",
         ""},
        {"ftp", "ftp://h/f", "", 0, "h", 21, "/f", "", ""},
        {"gopher, the third slash last", "gopher://h/", "", 0, "h", 70, "/", "gopher://h//", ""},
        {"path cut to 256", "http://h/" + std::string(300, 'a'), "", 0, "h", 80,
         "/" + std::string(255, 'a'), "", ""},
        {"https", "HTTPS://h/", "", 0, "", 0, "", "", "HTTP Secure Socket is not supported"},
        {"bad port", "http://h:abc/", "", 0, "", 0, "", "", "'abc' is not a valid integer value"},
        {"empty", "", "", 0, "", 0, "", "", "Empty URL"},
    };
    for (const auto& c : cases) {
        TNMHTTP http;
        http.Host = c.host;
        http.Port = c.port;
        http.SetUrl(c.url);
        const std::string error = Raised<std::exception>([&] { http.ParseUrl(); });
        EXPECT_EQ(error, c.error) << c.what;
        if (!c.error.empty()) continue;
        EXPECT_EQ(http.Host, c.wantHost) << c.what;
        EXPECT_EQ(http.Port, c.wantPort) << c.what;
        EXPECT_EQ(http.RequestPath(), c.wantPath) << c.what;
        EXPECT_EQ(http.Url(), c.wantUrl.empty() ? c.url : c.wantUrl) << c.what;
    }
}

TEST(NMHTTP, RequestBytes) {
    TScriptedServer server({Reply("HTTP/1.0 200 OK\r\n\r\n")});
    const std::string host = "127.0.0.1";
    {  // the program's downloads
        TNMHTTP http;
        http.Get(server.Url("/download/winkscount.txt"));
    }
    {  // every header value, and a name to look up
        TNMHTTP http;
        http.HeaderInfo = {"me@example.com", "Zephyrine", "k=v",
                           "http://r/",      "Aladdin",   "open sesame"};
        http.Get("http://localhost:" + std::to_string(server.Port()) + "/x");
    }
    {  // through a proxy
        TNMHTTP http;
        http.Proxy = host;
        http.ProxyPort = server.Port();
        http.Get("http://example.invalid/p");
    }
    const auto got = server.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "GET /download/winkscount.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
                          kContentType);
    EXPECT_EQ(got[1], "GET /x HTTP/1.0\r\nHost: localhost\r\n" + kAccept +
                          "User-Agent: Zephyrine\r\nFrom: me@example.com\r\nCookie: k=v\r\n"
                          "Referer: http://r/\r\n"
                          "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" +
                          kContentType);
    EXPECT_EQ(got[2],
              "GET http://example.invalid/p HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
              "Host: example.invalid\r\n" +
                  kAccept + kContentType);
}

TEST(NMHTTP, RedirectsEventsAndStatusLevels) {
    TScriptedServer server({
        Reply("HTTP/1.0 302 Found\r\nLocation: /second\r\nSet-Cookie: id=1; path=/\r\n\r\nmoved"),
        Reply("HTTP/1.0 301 Moved\r\n\r\n"),  // no Location: the last one again
        Reply("HTTP/1.0 200 OK\r\n\r\ndone"),
    });
    TNMHTTP http;
    std::vector<std::string> events;
    const auto note = [&](const char* e) {
        return [&events, e] {
            if (events.empty() || events.back() != e) events.push_back(e);
        };
    };
    http.OnAboutToSend = note("send");
    http.OnConnect = note("connect");
    http.OnPacketRecvd = note("packet");
    http.OnDisconnect = note("disconnect");
    http.OnSuccess = [&](TCmdType cmd) { events.push_back("success " + std::to_string(cmd)); };
    http.OnRedirect = [&](bool&) { events.push_back("redirect"); };
    std::multiset<std::string> statuses;
    http.OnStatus = [&](const std::string& s) { statuses.insert(s); };
    http.ReportLevel = kLevelTransfer;
    http.Get(server.Url());
    EXPECT_EQ(http.Body, "done");
    const auto got = server.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].find("Cookie"), std::string::npos);
    for (int i : {1, 2}) {
        EXPECT_EQ(got[i].rfind("GET /second HTTP/1.0\r\n", 0), 0u) << i;
        EXPECT_NE(got[i].find("\r\nCookie: id=1; path=/\r\n"), std::string::npos) << i;
    }
    const std::vector<std::string> pass = {"send", "connect", "packet", "disconnect", "redirect"};
    std::vector<std::string> want = pass;
    want.insert(want.end(), {"send", "connect", "disconnect", "redirect"});
    want.insert(want.end(), {"send", "connect", "packet", "success 0", "disconnect"});
    EXPECT_EQ(events, want);
    EXPECT_EQ(
        std::set<std::string>(statuses.begin(), statuses.end()),
        (std::set<std::string>{"Sending Buffer", "Request Close Socket", "Transaction Completed"}));
}

TEST(NMHTTP, RedirectEdgesAndTheirLimit) {
    {  // a Location without "/" goes to the current host
        TScriptedServer server({Reply("HTTP/1.0 302 Found\r\nLocation: other\r\n\r\n")});
        TNMHTTP http;
        int passes = 0;
        http.OnAboutToSend = [&] {
            if (++passes == 2) throw std::logic_error(http.Url() + " " + std::to_string(http.Port));
        };
        EXPECT_EQ(Raised<std::logic_error>([&] { http.Get(server.Url()); }),
                  "http://127.0.0.1/other 80");
    }
    {  // no Location ever received; a handled redirect; a redirect loop
        TScriptedServer server({Reply("HTTP/1.0 302 Found\r\n\r\n"),
                                Reply("HTTP/1.0 302 Found\r\n\r\n"),
                                Reply("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n")});
        TNMHTTP http;
        EXPECT_EQ(Raised<std::runtime_error>([&] { http.Get(server.Url()); }), "Empty URL");
        http.OnRedirect = [](bool& handled) { handled = true; };
        http.Get(server.Url());
        EXPECT_EQ(server.Received().size(), 2u);
        http.OnRedirect = nullptr;
        EXPECT_EQ(Raised<std::runtime_error>([&] { http.Get(server.Url()); }),
                  "Redirected more than 20 times");
        EXPECT_EQ(server.Received().size(), 2u + 1 + kMaxRedirectPasses);
        EXPECT_FALSE(http.Connected());
    }
}

TEST(NMHTTP, RedirectCookieStaysWithItsHostAndNoControlByteReachesARequest) {
    TScriptedServer first, second;
    first.SetScripts({Reply("HTTP/1.0 302 Found\r\nSet-Cookie: s=1\rX-Evil: 1\r\nLocation: " +
                            second.Url("/b") + "\r\n\r\n"),
                      Reply("HTTP/1.0 200 OK\r\n\r\nhome")});
    second.SetScripts(
        {Reply("HTTP/1.0 302 Found\r\nLocation: " + first.Url("/back\r\x01?") + "\r\n\r\n")});
    TNMHTTP http;
    http.Get(first.Url());
    EXPECT_EQ(http.Body, "home");
    const auto there = second.Received();
    const auto back = first.Received();
    ASSERT_EQ(there.size(), 1u);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(there[0].find("Cookie"), std::string::npos);
    EXPECT_EQ(back[1].rfind("GET /back? HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(back[1].find("\r\nCookie: s=1X-Evil: 1\r\n"), std::string::npos);
    for (const auto& request : {there[0], back[0], back[1]})
        EXPECT_TRUE(OnlyLineEndControls(request)) << request;
}

TEST(NMHTTP, HeaderSplitAtEveryOffsetAndAByteASegment) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nSet-Cookie: a=b\r\n\r\n";
    const std::string reply = head + "BODY";
    std::vector<TScript> scripts;
    for (std::size_t at = 1; at < reply.size(); ++at)
        scripts.push_back(
            {ReadRequest(), Send(reply.substr(0, at)), Pause(2), Send(reply.substr(at))});
    TScript bytes = {ReadRequest()};
    for (char c : reply) {
        bytes.push_back(Send(std::string(1, c)));
        bytes.push_back(Pause(1));
    }
    scripts.push_back(bytes);
    TScriptedServer server(scripts);
    TNMHTTP http;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        http.Get(server.Url());
        EXPECT_EQ(http.ReplyCode(), 200) << i;
        EXPECT_EQ(http.Header, head) << i;
        EXPECT_EQ(http.SetCookieValue(), "a=b") << i;
        EXPECT_EQ(http.Body, "BODY") << i;
    }
}

TEST(NMHTTP, ErrorPageStoredInFileModes) {
    TTempDir dir;
    const std::string head = "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\n";
    TScriptedServer server({Reply(head + "not found"), Reply("HTTP/1.0 401 No\r\n\r\nwho?")});
    TNMHTTP http;
    http.InputFileMode = http.OutputFileMode = true;
    http.Body = dir / "page.html";
    http.Header = dir / "head.txt";
    std::vector<int> failures;
    http.OnFailure = [&](TCmdType cmd) { failures.push_back(cmd); };
    http.Get(server.Url("/missing"));
    EXPECT_EQ(http.ReplyCode(), 404);
    EXPECT_EQ(failures, std::vector<int>{CmdGET});
    EXPECT_EQ(ReadFile(dir / "page.html"), "not found");
    EXPECT_EQ(ReadFile(dir / "head.txt"), head);
    int asked = 0;
    http.OnAuthenticationNeeded = [&] { ++asked; };
    http.Get(server.Url("/private"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(ReadFile(dir / "page.html"), "who?");
}

TEST(NMHTTP, BrokenTransfersRaiseAndKeepWhatArrived) {
    TTempDir dir;
    const std::string part(100, 'p');
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
    TScriptedServer server({
        {ReadRequest(), Send(head + part), Pause(250), Reset()},
        Reply(head + part),
        Reply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcd"),
        {CloseUnread()},
        {Silent()},
        Reply("HTTP/1.0 200 OK\r\n\r\nfine"),
    });
    TNMHTTP http;
    http.InputFileMode = true;
    http.Body = dir / "body";
    int successes = 0;
    http.OnSuccess = [&](TCmdType) { ++successes; };
    EXPECT_EQ(Raised<ESockError>([&] { http.Get(server.Url()); }),
              "10054:Connection reset by peer");
    EXPECT_EQ(ReadFile(http.Body), part);
    EXPECT_EQ(Raised<EShortBodyError>([&] { http.Get(server.Url()); }),
              "Reply body incomplete: 100 of 1000 bytes received");
    EXPECT_EQ(ReadFile(http.Body), part);
    EXPECT_EQ(successes, 0);
    http.Get(server.Url());  // more than announced is kept
    EXPECT_EQ(ReadFile(http.Body), "abcd");
    EXPECT_EQ(Raised<ESockError>([&] { http.Get(server.Url()); }),
              "10054:Connection reset by peer");
    http.IdleLimit = 100;
    EXPECT_EQ(Raised<EAbortError>([&] { http.Get(server.Url()); }), "Socket readln aborted");
    EXPECT_TRUE(http.TimedOut());
    http.Get(server.Url());  // still usable
    EXPECT_EQ(ReadFile(http.Body), "fine");
    EXPECT_EQ(successes, 2);
}

TEST(NMHTTP, PumpRunsWhileASlowReplyArrivesAndMayAbort) {
    TScriptedServer server({
        {ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nabcd"), Pause(300),
         Send("efgh")},
        {Silent()},
    });
    TNMHTTP http;
    int pumped = 0;
    http.Pump = [&] { ++pumped; };
    std::vector<std::pair<long long, long long>> progress;
    http.OnPacketRecvd = [&] {
        EXPECT_NE(http.Header.find("Content-Length: 8\r\n"), std::string::npos);
        progress.emplace_back(http.BytesReceived(), http.ReplyContentLength());
    };
    http.Get(server.Url());
    EXPECT_EQ(http.Body, "abcdefgh");
    EXPECT_GE(pumped, 10);
    EXPECT_EQ(progress, (std::vector<std::pair<long long, long long>>{{4, 8}, {8, 8}}));

    std::string nested;
    http.Pump = [&] {
        if (++pumped == 10) nested = Raised<ESockError>([&] { http.Get(server.Url()); });
        if (pumped == 20) http.Abort();
    };
    pumped = 0;
    EXPECT_EQ(Raised<EAbortError>([&] { http.Get(server.Url()); }), "Socket readln aborted");
    EXPECT_EQ(nested, "Already connected");
    EXPECT_FALSE(http.Connected());
}
