// kestrune-soak: kestrune-server and pairs of headless games as real processes on 127.0.0.1, playing quick
// matches and challenges round after round faster than real time, with faults put into a share of the pairs
// and faults of whole servers (and of their Redis) spread over the run; both sides of every match compared,
// and every game made to play again after each fault.
#include "soak/Soak.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/resource.h>

namespace {

using namespace kestrune::soak;
using kestrune::processes::ServerProcess;

// The number of boards the game has, from its own table of controls.
int countBoards(const std::string& headless) {
    const std::string command = "'" + headless + "' --controls";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 0;
    int n = 0;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        if (std::string(line).find("| `boardButton") == 0) ++n;
    ::pclose(p);
    return n;
}

// The games' preferences folders and standard error files: in the logs' folder when there is one.
std::filesystem::path makeWorkFolder(const std::string& logs) {
    const std::filesystem::path in =
        logs.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(logs);
    std::string pattern = (in / "kestrune-soak-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a working folder");
    return pattern;
}

// The servers' options: the raised limits of the tests, and the Redis they share when there are several.
std::vector<std::string> serverArguments(const std::string& redis) {
    std::vector<std::string> a{"--rate", "1000000", "--lookup-rate", "1000000", "--accounts-per-hour",
                               "1000000"};
    if (!redis.empty()) a.insert(a.end(), {"--redis", redis});
    return a;
}

// One of the servers stopped (SIGTERM or SIGKILL) and started again on the same port.
std::unique_ptr<ServerProcess> restart(Run& run, std::unique_ptr<ServerProcess> server, std::size_t which,
                                       bool kill, const std::string& errorPath) {
    const int pid = server->child().pid();
    if (which == 0) run.report.memory("before its restart", residentKib(pid));
    char note[128];
    std::snprintf(note, sizeof note, "server %zu of %zu restart (%s) at %.2f min", which + 1,
                  run.serverPorts.size(), kill ? "SIGKILL" : "SIGTERM", run.minutes());
    {
        std::lock_guard lock(run.restartMutex);
        run.restartNote = note;
    }
    run.lastServerFaultMs = std::lround(run.minutes() * 60000);
    ++run.serverEpoch; // odd: down
    if (kill) {
        server->child().signal(SIGKILL);
        server->child().waitEnding(10);
    } else if (server->child().terminate(10) != 0) {
        std::fprintf(stderr, "kestrune-soak: the server did not end cleanly on SIGTERM\n");
    }
    server.reset();
    for (int attempt = 0;; ++attempt) {
        try {
            server = std::make_unique<ServerProcess>(run.options.server, run.serverPorts[which], errorPath,
                                                     serverArguments(run.redis));
            break;
        } catch (const std::exception& e) {
            if (attempt >= 50) throw;
            // The port may still be held for a moment by the old process's sockets.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (which == 0) run.report.memory("after its restart", residentKib(server->child().pid()));
    run.report.fault(kill ? "server restart (SIGKILL)" : "server restart (SIGTERM)");
    ++run.serverEpoch; // even: up again
    return server;
}

// Redis stopped (SIGKILL) and started again, empty, under the running servers.
void restartRedis(Run& run, kestrune::processes::RedisProcess& redis) {
    char note[96];
    std::snprintf(note, sizeof note, "Redis restart (SIGKILL, empty again) at %.2f min", run.minutes());
    {
        std::lock_guard lock(run.restartMutex);
        run.restartNote = note;
    }
    run.lastServerFaultMs = std::lround(run.minutes() * 60000);
    ++run.serverEpoch;
    redis.restart();
    run.report.fault("Redis restart");
    ++run.serverEpoch;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "kestrune-soak: kestrune-server and pairs of kestrune-headless games on 127.0.0.1 play quick "
        "matches and challenges round after round, with faults on a share of the pairs and faults of whole "
        "servers spread over the run; every match's two sides are compared roll by roll and cell by cell, "
        "and every game must complete a match again within minutes of each fault that touched it."};
    Options o;
    o.headless = KESTRUNE_HEADLESS;
    o.server = KESTRUNE_SERVER;
    app.add_option("--minutes", o.minutes, "real minutes to run (default 2; 60 with --matches alone)")
        ->check(CLI::Range(0.05, 24 * 60.0));
    app.add_option("--pairs", o.pairs, "pairs of games, each driven by its own thread (default 4)")
        ->check(CLI::Range(1, 500));
    app.add_option("--matches", o.matches, "stop once this many matches were completed")
        ->check(CLI::Range(1L, 1L << 40));
    app.add_option("--seed", o.seed, "seed of every random choice of the driver (default 1)");
    app.add_option("--fault-share", o.faultShare, "share of the pairs that get faults, 0 to 1 (default 0.25)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--hurry", o.hurry,
                   "share of taps made in a hurry, while the screen still slides in, 0 to 1 (default 0.1)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--servers", o.servers,
                   "servers on one Redis (a redis-server started on a free port), a pair's two games on two "
                   "of them (default 1: one server of its own)")
        ->check(CLI::Range(1, 64));
    bool noRestart = false;
    app.add_flag("--no-server-restart", noRestart, "leave the servers (and Redis) running the whole time");
    app.add_option("--server-faults", o.serverFaults,
                   "faults of whole servers spread over the run, in turn a SIGKILL of a server, a Redis "
                   "restart (with several servers) and a SIGTERM of a server, each started again at once "
                   "(default 3)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--play-again-minutes", o.playAgainMinutes,
                   "real minutes within which every game must complete a match again after a fault that "
                   "touched it (default 3)")
        ->check(CLI::Range(0.5, 60.0));
    app.add_option("--logs", o.logs, "folder for a log file of each bad match (made if missing)");
    app.add_option("--json", o.jsonPath,
                   "also write the summary as JSON to this file (- for standard output)");
    app.add_option("--headless", o.headless, "the kestrune-headless program");
    app.add_option("--server-program", o.server, "the kestrune-server program");
    CLI11_PARSE(app, argc, argv);
    o.serverRestart = !noRestart;
    if (noRestart) o.serverFaults = 0;
    if (app.count("--matches") && !app.count("--minutes")) o.minutes = 60;

    // A game that died must be an error of a write, not the end of the driver.
    std::signal(SIGPIPE, SIG_IGN);
    // Every game holds pipes here and a connection in the server (which inherits this limit): a hundred
    // pairs and their proxies need more descriptors than the usual soft limit.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        const int boards = countBoards(o.headless);
        if (boards < 1) {
            std::cerr << "kestrune-soak: " << o.headless << " lists no boards\n";
            return 2;
        }
        if (!o.logs.empty()) std::filesystem::create_directories(o.logs);
        const std::filesystem::path work = makeWorkFolder(o.logs);
        Run run(o, boards, work);
        const std::string serverErrors = (work / "server.stderr").string();
        std::unique_ptr<kestrune::processes::RedisProcess> redis;
        if (o.servers > 1) {
            if (!kestrune::processes::RedisProcess::available()) {
                std::cerr << "kestrune-soak: --servers needs redis-server\n";
                return 2;
            }
            redis = std::make_unique<kestrune::processes::RedisProcess>();
            run.redis = redis->address();
        }
        std::vector<std::unique_ptr<ServerProcess>> servers;
        std::vector<std::string> serverErrorPaths;
        for (int i = 0; i < o.servers; ++i) {
            serverErrorPaths.push_back(
                i == 0 ? serverErrors : (work / ("server" + std::to_string(i + 1) + ".stderr")).string());
            servers.push_back(std::make_unique<ServerProcess>(o.server, 0, serverErrorPaths.back(),
                                                              serverArguments(run.redis)));
            run.serverPorts.push_back(servers.back()->port());
        }
        auto& server = servers.front();
        run.report.memory("at the start", residentKib(server->child().pid()));

        std::mt19937_64 rng(o.seed);
        const int faultyPairs = static_cast<int>(o.faultShare * o.pairs + 0.5);
        std::vector<int> order(static_cast<std::size_t>(o.pairs));
        for (int i = 0; i < o.pairs; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<bool> faulty(static_cast<std::size_t>(o.pairs), false);
        for (int i = 0; i < faultyPairs; ++i)
            faulty[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = true;

        std::fprintf(stderr,
                     "kestrune-soak: %d server(s) from port %d%s, %d pairs (%d with faults), %d boards, work "
                     "in %s\n",
                     o.servers, run.serverPorts[0],
                     run.redis.empty() ? "" : (" on Redis " + run.redis).c_str(), o.pairs, faultyPairs,
                     boards, work.c_str());
        std::vector<std::unique_ptr<Pair>> pairs;
        for (int i = 0; i < o.pairs; ++i)
            pairs.push_back(std::make_unique<Pair>(run, i, faulty[static_cast<std::size_t>(i)]));
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        for (auto& p : pairs)
            threads.emplace_back([&p, &ended] {
                (*p)();
                ++ended;
            });

        // The faults of whole servers, at even shares of the run (of its time, or of its matches): in turn a
        // SIGKILL, a Redis restart (a SIGTERM with one server) and a SIGTERM, each on the next server.
        int serverFaultsDone = 0;
        bool sampled = false;
        // The driver's own clock: it paces nothing in the games, only when to restart and when to stop.
        while (!run.stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double m = run.minutes();
            const std::size_t done = run.report.completed();
            // Once every game has signed in and played a while: what the server holds for them.
            if (!sampled && m >= 1 && run.serverEpoch % 2 == 0) {
                sampled = true;
                run.report.memory("after a minute", residentKib(server->child().pid()));
            }
            const double share = static_cast<double>(serverFaultsDone + 1) / (o.serverFaults + 1);
            if (serverFaultsDone < o.serverFaults &&
                (m >= o.minutes * share ||
                 (o.matches && static_cast<double>(done) >= static_cast<double>(o.matches) * share))) {
                const int kind = serverFaultsDone % 3;
                const std::size_t which = static_cast<std::size_t>(serverFaultsDone) % servers.size();
                if (kind == 1 && redis) {
                    restartRedis(run, *redis);
                } else {
                    servers[which] =
                        restart(run, std::move(servers[which]), which, kind == 0, serverErrorPaths[which]);
                }
                ++serverFaultsDone;
                std::fprintf(stderr, "kestrune-soak: %s\n", run.restartNote.c_str());
            }
            if (m >= o.minutes || (o.matches && done >= static_cast<std::size_t>(o.matches)))
                run.stopping = true;
        }
        // Rounds under way end by themselves, and a game that has yet to play again after a fault gets its
        // minutes for that; well past the time they are given up.
        const double grace = std::max(std::min(1.5, std::max(0.5, o.minutes / 4)), o.playAgainMinutes + 0.5);
        while (ended < o.pairs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (run.minutes() > o.minutes + grace) run.over = true;
        }
        for (auto& t : threads)
            t.join();
        run.report.memory("at the end", residentKib(server->child().pid()));
        pairs.clear();
        for (auto& s : servers)
            s->child().terminate(10);
        servers.clear();

        const json header{{"pairs", o.pairs},
                          {"faultyPairs", faultyPairs},
                          {"seed", o.seed},
                          {"realMinutes", std::round(run.minutes() * 100) / 100},
                          {"faultShare", o.faultShare},
                          {"serverRestart", o.serverRestart},
                          {"serverFaults", o.serverFaults},
                          {"servers", o.servers},
                          {"boards", boards}};
        std::cout << run.report.text(header) << std::flush;
        if (!o.jsonPath.empty()) {
            const std::string text = run.report.toJson(header).dump(2) + "\n";
            if (o.jsonPath == "-")
                std::cout << text;
            else
                std::ofstream(o.jsonPath) << text;
        }
        std::error_code ec;
        if (run.report.bad() == 0)
            std::filesystem::remove_all(work, ec);
        else
            std::cout << "the games' preferences and standard error are kept in " << work.string() << "\n";
        return run.report.bad() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kestrune-soak: " << e.what() << '\n';
        return 2;
    }
}
