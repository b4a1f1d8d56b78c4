// A client of kestrune-server's WebSocket protocol for the tests, one request and answer at a time.
#pragma once
#include <nlohmann/json.hpp>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::online_test {

class ProtocolClient {
  public:
    explicit ProtocolClient(int port) : ws_(io_) {
        namespace asio = boost::asio;
        boost::beast::get_lowest_layer(ws_).connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        ws_.handshake("127.0.0.1", "/ws");
    }
    // Sends one request and reads the next message.
    nlohmann::json ask(const std::string& text) {
        say(text);
        return next();
    }
    void say(const std::string& text) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(text));
    }
    nlohmann::json next() {
        boost::beast::flat_buffer buffer;
        ws_.read(buffer);
        return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
    }
    // Reads (answering the server's pings) until the connection ends: how it ended, and what came before.
    // A connection still open after `seconds` ends the wait with `timed_out`; it is the test's guard, not
    // a measure.
    boost::beast::error_code readToTheEnd(std::vector<nlohmann::json>& got, double seconds = 30) {
        namespace asio = boost::asio;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
        for (;;) {
            boost::beast::flat_buffer buffer;
            std::optional<boost::beast::error_code> ended;
            ws_.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) { ended = ec; });
            io_.restart();
            io_.run_until(until);
            if (!ended) {
                boost::beast::get_lowest_layer(ws_).socket().close();
                io_.restart();
                io_.run();
                return asio::error::timed_out;
            }
            if (*ended) return *ended;
            got.push_back(nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data())));
        }
    }
    boost::beast::websocket::stream<boost::beast::tcp_stream>& ws() { return ws_; }

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

} // namespace kestrune::online_test
