#include "trust_commands.h"

#include "commands.h"
#include "kestrane.h"
#include "text_forms.h"

#include <cstdio>
#include <vector>

namespace kestrane::cli {

namespace {

struct shown_pin {
    std::string host, agency, user_id, fingerprint, first_seen, last_seen;
};

void collect(const char* host, const char* agency, const char* user_id, const char* fingerprint,
             const char* first_seen, const char* last_seen, void* context) {
    static_cast<std::vector<shown_pin>*>(context)->push_back(
        {host, agency, user_id, fingerprint, first_seen, last_seen});
}

void print(const std::string& text, std::FILE* to = stdout) {
    std::fputs(text.c_str(), to);
}

} // namespace

int list_trust(const output_mode& mode) {
    std::vector<shown_pin> pins;
    if (kestrane_known_services(collect, &pins) < 0) {
        print("kestrane: the list of known services cannot be read\n", stderr);
        return exit_failed;
    }
    if (mode.json) {
        std::string out = "{\"known_services\":[";
        const char* separator = "";
        for (const auto& p : pins) {
            out += separator;
            out += "{\"host\":" + json_string(p.host) + ",\"agency\":" + json_string(p.agency) +
                   ",\"user_id\":" + json_string(p.user_id) +
                   ",\"fingerprint\":" + json_string(p.fingerprint) +
                   ",\"first_seen\":" + json_string(p.first_seen) +
                   ",\"last_seen\":" + json_string(p.last_seen) + "}";
            separator = ",";
        }
        print(out + "]}\n");
        return exit_done;
    }
    if (mode.quiet) return exit_done;
    if (pins.empty()) print("No known services\n");
    for (const auto& p : pins)
        print(printable(p.host) + "  " + printable(p.agency) + "  " + printable(p.user_id) + "  " +
              printable(p.fingerprint) + "  first seen " + printable(p.first_seen) +
              "  last seen " + printable(p.last_seen) + "\n");
    return exit_done;
}

int forget_trust(const std::string& host, const output_mode& mode) {
    const int removed = kestrane_forget_service(host.c_str());
    if (removed < 0) {
        print("kestrane: the list of known services cannot be rewritten\n", stderr);
        return exit_failed;
    }
    if (mode.json) {
        print("{\"host\":" + json_string(host) + ",\"forgotten\":" + std::to_string(removed) +
              "}\n");
    } else if (!mode.quiet) {
        print(removed == 0 ? "No known service at " + printable(host) + "\n"
                           : "Forgot " + printable(host) + " (" + std::to_string(removed) +
                                 (removed == 1 ? " agency" : " agencies") + ")\n");
    }
    return removed > 0 ? exit_done : exit_failed;
}

} // namespace kestrane::cli
