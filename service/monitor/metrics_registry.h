// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// metrics_registry - counters, gauges and histograms that many threads update
// without a lock, written out in the Prometheus text exposition format. The
// label values of a family are fixed when it is made, so that nothing from
// outside (a filer id, an address) can ever grow the set of series.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::monitor {

class counter {
  public:
    void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> value_{0};
};

class gauge {
  public:
    void add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
    void set(std::int64_t n) { value_.store(n, std::memory_order_relaxed); }
    std::int64_t value() const { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::int64_t> value_{0};
};

// Holds a gauge one higher for as long as it lives: the connections in a
// state, say.
class gauge_hold {
  public:
    explicit gauge_hold(gauge& g) : gauge_(g) { gauge_.add(1); }
    ~gauge_hold() { gauge_.add(-1); }
    gauge_hold(const gauge_hold&) = delete;
    gauge_hold& operator=(const gauge_hold&) = delete;

  private:
    gauge& gauge_;
};

// Observations in seconds, counted into fixed upper bounds (cumulative when
// written, as the format wants).
class histogram {
  public:
    explicit histogram(std::vector<double> bounds);
    void observe(double seconds);
    void observe(std::chrono::nanoseconds elapsed) { observe(elapsed.count() / 1e9); }
    const std::vector<double>& bounds() const { return bounds_; }
    // Per bucket (not cumulative), the last one for +Inf.
    std::vector<std::uint64_t> buckets() const;
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    double sum() const;

  private:
    std::vector<double> bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> sum_micros_{0};
};

// Observes the time from its making to its end into a histogram.
class timer {
  public:
    explicit timer(histogram& h) : histogram_(h), started_(std::chrono::steady_clock::now()) {}
    ~timer() { histogram_.observe(std::chrono::steady_clock::now() - started_); }
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

  private:
    histogram& histogram_;
    std::chrono::steady_clock::time_point started_;
};

// A named family with one label and a fixed list of its values; `at` finds
// the series for a value, or the last one (the catch-all, such as "other")
// for a value not in the list.
template <typename Metric>
class family {
  public:
    template <typename... Args>
    family(std::string label, std::vector<std::string> values, Args&&... args)
        : label_(std::move(label)), values_(std::move(values)) {
        for (std::size_t i = 0; i < values_.size(); ++i)
            series_.push_back(std::make_unique<Metric>(args...));
    }
    Metric& at(std::string_view value) {
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (values_[i] == value) return *series_[i];
        return *series_.back();
    }
    const std::string& label() const { return label_; }
    const std::vector<std::string>& values() const { return values_; }
    const Metric& series(std::size_t i) const { return *series_[i]; }

  private:
    std::string label_;
    std::vector<std::string> values_;
    std::vector<std::unique_ptr<Metric>> series_;
};

// The metrics of a process, in the order they are written. Everything added
// must outlive the registry's use.
class registry {
  public:
    void add(std::string name, std::string help, const counter& c);
    void add(std::string name, std::string help, const gauge& g);
    void add(std::string name, std::string help, const histogram& h);
    void add(std::string name, std::string help, const family<counter>& f);
    void add(std::string name, std::string help, const family<histogram>& f);
    // A value kept elsewhere, read when the metrics are written; `type` is
    // "gauge" or "counter".
    void add_reading(std::string name, std::string help, const char* type,
                     std::function<double()> read);
    // A gauge of constant 1 whose labels carry the information.
    void add_info(std::string name, std::string help,
                  std::vector<std::pair<std::string, std::string>> labels);

    // Everything in the text exposition format, version 0.0.4.
    std::string render() const;

  private:
    std::vector<std::function<void(std::string&)>> writers_;
};

// The content type that goes with `registry::render`.
inline constexpr const char* exposition_content_type = "text/plain; version=0.0.4; charset=utf-8";

} // namespace kestrane::monitor
