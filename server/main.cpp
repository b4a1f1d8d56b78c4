// kestrune-server: sign-in, presence, matchmaking, invitations, rooms, relay and avatars for the game.
#include "Server.hpp"

#include <CLI/CLI.hpp>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"kestrune-server: the game-services server of Kestrune (WebSocket protocol and HTTP on one "
                 "port; see docs/online-protocol.md)."};
    kestrune::server::ServerOptions options;
    app.add_option("--listen", options.listen, "address to listen on (default 127.0.0.1)");
    app.add_option("--port", options.port, "port to listen on; 0 takes a free one (default 8080)");
    app.add_option("--public-url", options.publicUrl,
                   "address under which clients reach this server's HTTP side, for avatar addresses "
                   "(default http://<listen>:<port>)");
    app.add_option("--rate", options.ratePerSecond,
                   "requests a second one connection may make (default 40); twice as many may come at once")
        ->check(CLI::Range(1.0, 1e9));
    CLI11_PARSE(app, argc, argv);
    options.rateBurst = 2 * options.ratePerSecond;
    try {
        boost::asio::io_context io;
        kestrune::server::Server server(io, options);
        boost::asio::signal_set signals(io, SIGTERM, SIGINT);
        boost::asio::steady_timer deadline(io);
        std::chrono::steady_clock::time_point until;
        std::function<void()> check = [&] {
            if (server.openConnections() == 0 || std::chrono::steady_clock::now() >= until) {
                io.stop();
                return;
            }
            deadline.expires_after(std::chrono::milliseconds(20));
            deadline.async_wait([&](const boost::system::error_code&) { check(); });
        };
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            std::cout << "kestrune-server shutting down" << std::endl;
            server.shutdown();
            // Connections get two seconds to say goodbye; the server ends as soon as the last has.
            until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            check();
        });
        std::cout << "kestrune-server listening on http://" << options.listen << ":" << server.port()
                  << std::endl;
        io.run();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrune-server: " << e.what() << '\n';
        return 1;
    }
}
