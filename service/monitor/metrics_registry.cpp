// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "metrics_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrane::monitor {

namespace {

// A number as the format reads it: integers without a fraction, others
// with enough digits to round-trip.
std::string number(double v) {
    // Infinities and NaN are settled first because printf would spell them "inf" and "nan", while
    // the format wants "+Inf", "-Inf" and "NaN".
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (std::isnan(v)) return "NaN";
    char text[32];
    // Below 1e15 a double holds whole numbers exactly, so 3.0 is written "3". Anything else gets
    // 17 significant digits, so 0.1 comes out as 0.10000000000000001.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Label values only ever come from this program's own lists; escaped
// nevertheless, as the format wants.
std::string label_value(std::string_view v) {
    std::string out;
    for (const char c : v) {
        // A backslash or quote gets a backslash in front and is then appended itself below. A
        // newline is replaced by two characters, since a real one would end the sample line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Written once per metric name, ahead of all its series. `help` goes out unescaped, so it has to
// be a single line.
void header(std::string& out, const std::string& name, const std::string& help, const char* type) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// `labels` comes without braces and already escaped, or empty, so that "le" can be joined to it on
// the bucket lines.
void write_histogram(std::string& out, const std::string& name, const histogram& h,
                     const std::string& labels) {
    // One copy of the counts serves every line below, so the running total cannot fall from one
    // bucket to the next while other threads observe.
    const auto counts = h.buckets();
    const std::string sep = labels.empty() ? "" : labels + ",";
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < h.bounds().size(); ++i) {
        // Turns separate counts into cumulative ones: bounds 0.1 and 1 with counts 2, 3, 1 give 2,
        // 5 and, for +Inf, 6.
        running += counts[i];
        out += name + "_bucket{" + sep + "le=\"" + number(h.bounds()[i]) + "\"} " +
               std::to_string(running) + "\n";
    }
    running += counts.back();
    out += name + "_bucket{" + sep + "le=\"+Inf\"} " + std::to_string(running) + "\n";
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out += name + "_sum" + braces + " " + number(h.sum()) + "\n";
    // The count as the +Inf bucket has it, so that the two never disagree
    // within one scrape.
    out += name + "_count" + braces + " " + std::to_string(running) + "\n";
}

} // namespace

// The bucket array is sized from `bounds_`, not from the parameter, which has been moved from by
// then. The extra slot is for +Inf.
histogram::histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {
    // Both the binary search in `observe` and the running total need ascending bounds. They never
    // change afterwards, so threads read them without a lock.
    std::sort(bounds_.begin(), bounds_.end());
}

void histogram::observe(double seconds) {
    // Finds the first bound not below the value, as "le" is inclusive: with bounds 0.1 and 1, 0.1
    // goes to slot 0, 0.5 to slot 1 and 3 to slot 2, the +Inf one.
    const auto at = std::lower_bound(bounds_.begin(), bounds_.end(), seconds) - bounds_.begin();
    buckets_[static_cast<std::size_t>(at)].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole microseconds, so a plain integer add is enough: 1.5 s adds 1500000.
    // Fractions of a microsecond are dropped, and a negative time adds nothing though it is still
    // counted.
    sum_micros_.fetch_add(static_cast<std::uint64_t>(std::max(0.0, seconds) * 1e6),
                          std::memory_order_relaxed);
}

std::vector<std::uint64_t> histogram::buckets() const {
    std::vector<std::uint64_t> out(bounds_.size() + 1);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = buckets_[i].load(std::memory_order_relaxed);
    return out;
}

double histogram::sum() const {
    return sum_micros_.load(std::memory_order_relaxed) / 1e6;
}

void registry::add(std::string name, std::string help, const counter& c) {
    // The name and help are copied, the metric only referred to, so its value is read at each
    // render and not here.
    writers_.push_back([name, help, &c](std::string& out) {
        header(out, name, help, "counter");
        out += name + " " + std::to_string(c.value()) + "\n";
    });
}

void registry::add(std::string name, std::string help, const gauge& g) {
    writers_.push_back([name, help, &g](std::string& out) {
        header(out, name, help, "gauge");
        out += name + " " + std::to_string(g.value()) + "\n";
    });
}

void registry::add(std::string name, std::string help, const histogram& h) {
    writers_.push_back([name, help, &h](std::string& out) {
        header(out, name, help, "histogram");
        write_histogram(out, name, h, {});
    });
}

void registry::add(std::string name, std::string help, const family<counter>& f) {
    writers_.push_back([name, help, &f](std::string& out) {
        header(out, name, help, "counter");
        // The index pairs each label value with its series, both fixed when the family was made.
        for (std::size_t i = 0; i < f.values().size(); ++i)
            out += name + "{" + f.label() + "=\"" + label_value(f.values()[i]) + "\"} " +
                   std::to_string(f.series(i).value()) + "\n";
    });
}

void registry::add(std::string name, std::string help, const family<histogram>& f) {
    writers_.push_back([name, help, &f](std::string& out) {
        header(out, name, help, "histogram");
        for (std::size_t i = 0; i < f.values().size(); ++i)
            write_histogram(out, name, f.series(i),
                            f.label() + "=\"" + label_value(f.values()[i]) + "\"");
    });
}

void registry::add_reading(std::string name, std::string help, const char* type,
                           std::function<double()> read) {
    // `type` is kept as a pointer, so it must outlive the registry, as a string literal does.
    // `read` runs on the rendering thread at every render, and an exception from it leaves
    // `render` without any text.
    writers_.push_back([name, help, type, read = std::move(read)](std::string& out) {
        header(out, name, help, type);
        out += name + " " + number(read()) + "\n";
    });
}

void registry::add_info(std::string name, std::string help,
                        std::vector<std::pair<std::string, std::string>> labels) {
    // The labels are joined once, here, so later renders repeat the same text: a=1 and b=2 become
    // a="1",b="2".
    std::string text;
    for (const auto& [key, value] : labels)
        text += (text.empty() ? "" : ",") + key + "=\"" + label_value(value) + "\"";
    writers_.push_back([name, help, text](std::string& out) {
        header(out, name, help, "gauge");
        out += name + "{" + text + "} 1\n";
    });
}

std::string registry::render() const {
    std::string out;
    // The list itself has no lock: add everything before another thread may render.
    for (const auto& write : writers_) write(out);
    return out;
}

} // namespace kestrane::monitor
