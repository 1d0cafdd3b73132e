#include "trust_commands.h"

#include "commands.h"
#include "text_forms.h"

#include <cstdio>
#include <cstdlib>
#include <kestrane.h>
#include <vector>

namespace kestrane::cli {

namespace {

struct listed_key {
    std::string user_id, fingerprint;
};

void collect(void* context, const char* user_id, const char* fingerprint) {
    static_cast<std::vector<listed_key>*>(context)->push_back({user_id, fingerprint});
}

// "ABCD 1234 ..." in groups of four, as fingerprints are published for reading aloud.
std::string grouped(const std::string& fingerprint) {
    std::string out;
    for (std::size_t i = 0; i < fingerprint.size(); i += 4) {
        if (i > 0) out += i == 20 ? "  " : " ";
        out += fingerprint.substr(i, 4);
    }
    return out;
}

} // namespace

int run_trust_import(const std::string& file, const output_mode& mode) {
    std::vector<listed_key> keys;
    char text[4096];
    if (kestrane_import_trusted_keys(file.c_str(), collect, &keys, text, sizeof text) != 1) {
        complain(std::string("trust import: ") + text);
        if (mode.json)
            std::printf("{\"command\":\"trust import\",\"result\":\"failed\",\"code\":0,"
                        "\"error\":%s}\n",
                        json_string(text).c_str());
        return exit_failed;
    }
    const char* named = std::getenv("KESTRANE_TRUSTED_KEYS");
    const bool shadowed = named != nullptr && named[0] != '\0';
    if (mode.json) {
        std::string out = "{\"command\":\"trust import\",\"result\":\"done\",\"code\":1,"
                          "\"installed\":" +
                          json_string(text) + ",\"keys\":[";
        for (std::size_t i = 0; i < keys.size(); ++i)
            out += std::string(i > 0 ? "," : "") + "{\"user_id\":" + json_string(keys[i].user_id) +
                   ",\"fingerprint\":" + json_string(keys[i].fingerprint) + "}";
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else if (!mode.quiet) {
        std::printf("Installed %s with %zu trusted key%s:\n", text, keys.size(),
                    keys.size() == 1 ? "" : "s");
        for (const auto& key : keys)
            std::printf("  %s\n    fingerprint %s\n", key.user_id.c_str(),
                        grouped(key.fingerprint).c_str());
        std::printf("Compare each fingerprint with the one the agency published before filing.\n");
    }
    if (shadowed)
        complain("KESTRANE_TRUSTED_KEYS names " + std::string(named) +
                 ", which is used instead while it is set");
    return exit_done;
}

} // namespace kestrane::cli
