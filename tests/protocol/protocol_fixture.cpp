// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "protocol_fixture.h"

#include <filesystem>
#include <fstream>

namespace kestrane::test {

namespace fs = std::filesystem;

void protocol_test::SetUp() {
    pgp_test::SetUp();
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    initialize_parameter(AGENCYID, "SEC");
    copy_text(INI.Entity_dnld, "SEC");
    initialize_parameter(FILERID, "ACME-7");
    initialize_parameter(FILERPASSWD, "open sesame");
    sent.clear();
}

void protocol_test::TearDown() {
    // Resetting the server waits for its script to end, so a script still writing `sent` is done
    // before the base fixture is torn down.
    server_.reset();
    pgp_test::TearDown();
}

std::string protocol_test::opening(const std::string& key_file) {
    std::string key;
    for (const char c : read_file(data_file(key_file))) {
        // Each LF gains a CR, so "a\n" goes out as "a\r\n"; a key file already in CR LF would end
        // up with "\r\r\n".
        if (c == '\n') key += '\r';
        key += c;
    }
    return std::string("Welcome to the filing service\r\n"
                       "KESTRANE: ") +
           service_uid + " 2026.12\r\nEntity: AG-1\r\nEntity: SEC\r\n\r\n" + key;
}

void protocol_test::serve(const std::string& opening_text, const std::string& after_opening) {
    // The texts are captured by value because the script can outlive this call; read `sent` only
    // after finish().
    serve_script([this, opening_text, after_opening](int peer) {
        send_all(peer, opening_text);
        // The request is left unread here, so `sent` keeps its earlier value.
        if (after_opening.empty()) return;
        sent = read_until(peer, end_marker);
        send_all(peer, after_opening);
    });
}

void protocol_test::serve_script(std::function<void(int)> script) {
    server_ = std::make_unique<loopback_server>(std::move(script));
    // The port is known only once the server exists; uploads and downloads then get the same
    // address.
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    initialize_parameter(TCPHOST, host.c_str());
    copy_text(INI.TCPHost_dnld, host.c_str());
}

std::string protocol_test::opened_request() {
    std::string message = sent;
    // The size test keeps the subtraction from wrapping when `sent` is shorter than the marker.
    if (message.size() >= 2 && message.compare(message.size() - 2, 2, end_marker) == 0)
        message.resize(message.size() - 2);
    const fs::path path = sb().root() / "request.asc";
    // The temporary stream closes at the semicolon, so the file is complete before GnuPG reads it.
    std::ofstream(path, std::ios::binary) << message;
    return gpg_decrypt(path, data_file("service-secret.asc")).value_or("<not opened>");
}

std::vector<std::string> protocol_test::scratch_files_left() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(sb().tmp()))
        if (entry.path().filename().string().rfind("zev", 0) == 0)
            left.push_back(entry.path().filename().string());
    return left;
}

} // namespace kestrane::test
