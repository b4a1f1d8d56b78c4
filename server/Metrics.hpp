// What the server counts for its operators, and the text format Prometheus reads it in
// (https://prometheus.io/docs/instrumenting/exposition_formats/): a family's HELP and TYPE lines, then its
// samples, one a line.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::server {

// A histogram of seconds whose counts may be added to from another thread than the one that reads them.
class Histogram {
  public:
    // Upper bounds in seconds, from a quarter of a millisecond to five seconds.
    static constexpr std::array<double, 14> bounds{0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                   0.05,    0.1,    0.25,  0.5,    1,     2.5,  5};
    void observe(double seconds) {
        std::size_t i = 0;
        while (i < bounds.size() && seconds > bounds[i])
            ++i;
        counts_[i].fetch_add(1, std::memory_order_relaxed);
        nanoseconds_.fetch_add(static_cast<std::uint64_t>(seconds * 1e9), std::memory_order_relaxed);
    }
    std::uint64_t count() const {
        std::uint64_t n = 0;
        for (const auto& c : counts_)
            n += c.load(std::memory_order_relaxed);
        return n;
    }
    // The count at or below each bound, the last one for +Inf.
    std::array<std::uint64_t, bounds.size() + 1> cumulative() const {
        std::array<std::uint64_t, bounds.size() + 1> out{};
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i)
            out[i] = n += counts_[i].load(std::memory_order_relaxed);
        return out;
    }
    double sum() const { return static_cast<double>(nanoseconds_.load(std::memory_order_relaxed)) / 1e9; }

  private:
    std::array<std::atomic<std::uint64_t>, bounds.size() + 1> counts_{};
    std::atomic<std::uint64_t> nanoseconds_{0};
};

// The exposition text, written family by family.
class MetricsText {
  public:
    using Labels = std::vector<std::pair<std::string, std::string>>;
    // Starts a family: its name, "counter", "gauge" or "histogram", and what it counts.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        append("# HELP ", name, " ", help, "\n# TYPE ", name, " ", type, "\n");
    }
    void sample(std::string_view name, double value, const Labels& labels = {}) {
        text_ += name;
        if (!labels.empty()) {
            text_ += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i) text_ += ',';
                text_ += labels[i].first;
                text_ += "=\"";
                escape(labels[i].second);
                text_ += '"';
            }
            text_ += '}';
        }
        text_ += ' ';
        text_ += number(value);
        text_ += '\n';
    }
    void histogram(std::string_view name, std::string_view help, const Histogram& h) {
        family(name, "histogram", help);
        const auto counts = h.cumulative();
        const std::string bucket = std::string(name) + "_bucket";
        for (std::size_t i = 0; i < Histogram::bounds.size(); ++i)
            sample(bucket, static_cast<double>(counts[i]), {{"le", number(Histogram::bounds[i])}});
        sample(bucket, static_cast<double>(counts.back()), {{"le", "+Inf"}});
        sample(std::string(name) + "_sum", h.sum());
        sample(std::string(name) + "_count", static_cast<double>(counts.back()));
    }
    const std::string& text() const { return text_; }

  private:
    template <class... Parts> void append(const Parts&... parts) { (text_.append(parts), ...); }
    void escape(std::string_view value) {
        for (char c : value) {
            if (c == '\\' || c == '"')
                text_ += '\\', text_ += c;
            else if (c == '\n')
                text_ += "\\n";
            else
                text_ += c;
        }
    }
    // Whole numbers without an exponent (counters reach far past a float's digits), others as %.9g.
    static std::string number(double v) {
        char buffer[40];
        if (v == static_cast<double>(static_cast<long long>(v)) && v < 9e18 && v > -9e18)
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
        else
            std::snprintf(buffer, sizeof buffer, "%.9g", v);
        return buffer;
    }
    std::string text_;
};

} // namespace kestrune::server
