// kestrune-server: sign-in, presence, matchmaking, invitations, rooms, relay and avatars for the game.
#include "Server.hpp"

#include <CLI/CLI.hpp>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <filesystem>
#include <functional>
#include <iostream>

#include <sys/resource.h>

namespace {
// Where scripts/web puts the site, seen from the build folder this program is in.
std::filesystem::path defaultSiteFolder() {
    // A program at /src/build/kestrune-server gives /src/build-web/site. When the link cannot be
    // read, the current folder stands in for the program's. The path is only worked out as text,
    // so the result need not exist.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : self.parent_path();
    return (folder / ".." / "build-web" / "site").lexically_normal();
}
} // namespace

// Settings are parsed first, then the values that depend on them are derived, and only then is the
// server built. The exit status is 0 after a shutdown by signal, 1 when an exception ends the
// server, 2 when --web points at a folder without index.html, and CLI11's own code when parsing
// ends the program.
int main(int argc, char** argv) {
    CLI::App app{"kestrune-server: the game-services server of Kestrune (WebSocket protocol and HTTP on one "
                 "port; see docs/server-protocol.md)."};
    kestrune::server::ServerOptions options;
    app.add_option("--listen", options.listen, "address to listen on (default 127.0.0.1)");
    app.add_option(
        "--port", options.port,
        "port to listen on, the one the games look for by default; 0 takes a free one (default 8765)");
    app.add_option("--public-url", options.publicUrl,
                   "address under which clients reach this server's HTTP side, for avatar addresses "
                   "(default http://<listen>:<port>)");
    // Only the rate is an option; the burst is worked out from it after parsing. The ranges here
    // and below are checked while parsing, so a value outside them ends the program before
    // anything is opened.
    app.add_option("--rate", options.ratePerSecond,
                   "requests a second one connection may make (default 40); twice as many may come at once")
        ->check(CLI::Range(1.0, 1e9));
    app.add_option("--lookup-rate", options.lookupsPerSecond,
                   "presence and search requests a second one connection may make (default 2); five times as "
                   "many may come at once")
        ->check(CLI::Range(0.01, 1e9));
    app.add_option(
           "--write-queue-bytes", options.writeQueueBytes,
           "bytes waiting to be written to one connection before unreliable messages are dropped and a "
           "reader that cannot keep up is let go (default 1048576)")
        ->check(CLI::Range(std::size_t{16384}, std::size_t{1} << 40));
    app.add_option("--write-queue-messages", options.writeQueueCap,
                   "messages waiting to be written to one connection, likewise (default 256)")
        ->check(CLI::Range(std::size_t{16}, std::size_t{1} << 40));
    app.add_option("--hello-timeout", options.helloSeconds,
                   "seconds a new connection has for its hello before it is closed (default 10)")
        ->check(CLI::Range(0.01, 1e9));
    app.add_option("--sign-in-timeout", options.signInSeconds,
                   "seconds a connection has to sign in after it opened or signed out before it is closed "
                   "(default 30)")
        ->check(CLI::Range(0.01, 1e9));
    app.add_option("--accounts-per-hour", options.accountsPerHour,
                   "new accounts an hour from one remote address, loopback included (IPv6: one /64); as many "
                   "may come at once (default 20)")
        ->check(CLI::Range(1.0, 1e12));
    // The upper bound of 604800 seconds is seven days.
    app.add_option("--invite-link-seconds", options.inviteLinkSeconds,
                   "seconds an invitation link can be taken after it was made (default 3600; 0, for tests: "
                   "every link has expired when it comes)")
        ->check(CLI::Range(0.0, 604800.0));
    // The option counts days while the setting counts seconds, so the default is divided here and
    // the result multiplied back after parsing. Changing the default in ServerOptions therefore
    // carries through to this option.
    double expiryDays = options.accountUnusedSeconds / 86400;
    app.add_option(
           "--account-expiry-days", expiryDays,
           "days after which an account that nobody signed in with is removed, unless it is signed in, "
           "in a room or invited (default 90)")
        ->check(CLI::Range(1e-6, 1e6));
    // A value on the command line wins over the one in the environment.
    app.add_option("--redis", options.redis,
                   "HOST:PORT of a Redis whose player base this server shares with every other server on it "
                   "(default: none, the server keeps its players in its own memory; the environment's "
                   "KESTRUNE_REDIS when this option is not given)")
        ->envname("KESTRUNE_REDIS");
    app.add_option("--node", options.node,
                   "this server's name among those on the same Redis (default: made from the host name, the "
                   "process id and a random number)");
    auto* cert =
        app.add_option("--tls-cert", options.tlsCert,
                       "PEM file of this server's certificate, followed by the chain to its authority: "
                       "the port then speaks https and wss only (default: plain http and ws)");
    auto* key = app.add_option("--tls-key", options.tlsKey,
                               "PEM file of the private key of --tls-cert's certificate");
    // Each option requires the other, so a certificate without its key, or a key without its
    // certificate, is a parse error rather than a server that quietly speaks plain http.
    cert->needs(key);
    key->needs(cert);
    bool noShedding = false;
    app.add_flag(
        "--no-shedding", noShedding,
        "read every connection alike however loaded (by default an overloaded server stops reading, a "
        "quarter second at a time, the connections that send most)");
    // Kept apart from options.metricsFrom so that the default networks stay when the option is not
    // given. Networks that are given replace the defaults and are not added to them.
    std::vector<std::string> metricsFrom;
    app.add_option(
        "--metrics-from", metricsFrom,
        "networks whose clients may read /metrics, e.g. 10.0.0.0/8 (repeatable; default: loopback, "
        "127.0.0.0/8 and ::1)");
    std::string web;
    // This text must outlive the parsing, as it is both shown in the help and used when --web
    // comes without a folder.
    const std::string defaultWeb = defaultSiteFolder().string();
    app.add_option("--web", web,
                   "serve the browser version from this folder on the same port (scripts/web builds it); "
                   "without a folder, the one scripts/web builds beside this program: " +
                       defaultWeb)
        ->expected(0, 1)
        ->default_str(defaultWeb);
    // The macro returns from main on a parse error and also after printing the help, so nothing
    // below runs in either case.
    CLI11_PARSE(app, argc, argv);
    // Without --web the web root is left as it was. With --web alone `web` is empty and the
    // default folder is taken; with a folder, that one.
    if (app.count("--web") > 0) {
        options.webRoot = web.empty() ? defaultWeb : web;
        // The error code keeps an unreadable folder from throwing here, outside the try block; it
        // then counts as one without index.html.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(options.webRoot / "index.html", ec)) {
            std::cerr << "kestrune-server: " << options.webRoot.string()
                      << " holds no browser version (index.html); build it with scripts/web\n";
            return 2;
        }
    }
    if (!metricsFrom.empty()) options.metricsFrom = metricsFrom;
    options.shed = !noShedding;
    // Derived after parsing so that they follow the chosen rates: 40 requests a second allow 80 at
    // once, and 2 lookups a second allow 10.
    options.rateBurst = 2 * options.ratePerSecond;
    options.lookupsBurst = 5 * options.lookupsPerSecond;
    options.accountUnusedSeconds = expiryDays * 86400;
    // Every connection takes a descriptor: the soft limit is raised to the hard one.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // A process may raise its soft limit up to the hard one without special rights. When the
        // call fails, the server runs on with the limit it had.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        // The order of these locals matters: they are destroyed in reverse, so the io_context
        // outlives the server, the signal set and the timer that use it. The handlers hold
        // references to them, which stay valid because run returns before they go.
        boost::asio::io_context io;
        kestrune::server::Server server(io, options);
        boost::asio::signal_set signals(io, SIGTERM, SIGINT);
        boost::asio::steady_timer deadline(io);
        std::chrono::steady_clock::time_point until;
        // Looks every 20 ms whether the last connection has closed or the time is up, about a
        // hundred times at most in the two seconds. It is a std::function because the timer's
        // handler has to call it again by name. `until` must be set before the first call.
        std::function<void()> check = [&] {
            if (server.openConnections() == 0 || std::chrono::steady_clock::now() >= until) {
                // Stopping makes run return even though other work may still be pending.
                io.stop();
                return;
            }
            deadline.expires_after(std::chrono::milliseconds(20));
            deadline.async_wait([&](const boost::system::error_code&) { check(); });
        };
        // Waits for one signal only, so a second one during the goodbye does not start the
        // shutdown over. An error means the wait was cancelled, not that a signal came.
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            std::cout << "kestrune-server shutting down" << std::endl;
            server.shutdown();
            // Connections get two seconds to say goodbye; the server ends as soon as the last has.
            until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The first look is immediate, so a server without connections ends at once.
            check();
        });
        const char* scheme = options.tlsCert.empty() ? "http" : "https";
        // After the port's line, which the server printed as it began to listen.
        if (!server.redisNode().empty()) std::cerr << "kestrune-server: " << server.redisNode() << std::endl;
        // The address uses server.port() and not options.port, since port 0 lets the system
        // choose.
        if (!options.webRoot.empty())
            std::cerr << "kestrune-server: the game in a browser: " << scheme << "://" << options.listen
                      << ":" << server.port() << "/ (from " << options.webRoot.string() << ")" << std::endl;
        // Blocks until `check` stops the context. An exception thrown by a handler comes out of
        // this call and ends in the catch below, as one from building the server does.
        io.run();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrune-server: " << e.what() << '\n';
        return 1;
    }
}
