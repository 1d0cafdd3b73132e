// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The filing's line reader over any bytes: file_lines cuts the file into
// pieces that give back exactly the file, less the line breaks that ended
// lines; normalise_line ends each with one CR LF; the lines do not depend on
// where the blocks the file is read in end; and the streamed plain request,
// read in any sizes of chunk, equals the request written at once, or, for an
// upload of a file that is no text filing, is refused.
#include "engine/request_lines.h"
#include "fuzz_support.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrane::longest_piece;

void check_pieces(const std::string& path, std::string_view file) {
    kestrane::file_lines lines(path.c_str());
    FUZZ_CHECK(lines.is_open());
    std::size_t at = 0;
    std::string piece;
    while (lines.next(piece)) {
        FUZZ_CHECK(piece.size() <= longest_piece);
        FUZZ_CHECK(at < file.size()); // no piece past the end
        FUZZ_CHECK(file.substr(at, piece.size()) == piece);
        at += piece.size();
        // A short piece ended at a line break (LF, CR LF or a lone CR,
        // dropped) or at the end of the file; a piece of the longest length
        // leaves what follows to the next.
        if (piece.size() < longest_piece) {
            FUZZ_CHECK(at == file.size() || file[at] == '\n' || file[at] == '\r');
            if (at + 1 < file.size() && file[at] == '\r' && file[at + 1] == '\n') ++at;
            if (at < file.size()) ++at;
        }

        std::string line = piece;
        kestrane::normalise_line(line);
        FUZZ_CHECK(line == piece.substr(0, piece.find('\r')) + "\r\n");
    }
    FUZZ_CHECK(at == file.size());
}

// The file given to a line_normaliser in blocks ending at `cuts` (sizes
// from the input, used in turn): the lines, or the fault, as for one block.
void check_blocks(std::string_view file, const std::vector<std::size_t>& cuts, bool text_only) {
    const auto lines_of = [&](bool in_blocks) {
        kestrane::line_normaliser lines(text_only);
        std::string out;
        bool ok = true;
        for (std::size_t at = 0, i = 0; ok && at < file.size(); ++i) {
            const std::size_t n =
                in_blocks ? std::min(cuts[i % cuts.size()], file.size() - at) : file.size();
            ok = lines.add(file.data() + at, n, out);
            at += n;
        }
        if (ok) lines.finish(out);
        return ok ? out : "fault at " + std::to_string(lines.fault()->offset);
    };
    FUZZ_CHECK(lines_of(true) == lines_of(false));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrane::fuzz::input in(data, size);
    // Chunk sizes the encryption might pull with, 1 to 65536 bytes.
    std::vector<std::size_t> chunks(in.byte() % 8 + 1);
    for (auto& c : chunks) c = (std::size_t{in.byte()} << 8 | in.byte()) + 1;
    const bool closing = in.byte() & 1;
    const std::string header(in.text(600));
    const std::string_view file = in.remainder();

    const std::string path = kestrane::fuzz::scratch_file("filing.pdp", file);
    check_pieces(path, file);
    check_blocks(file, chunks, closing);

    // An upload's request holds a text filing or nothing: its pieces read
    // as text, or a refusal where the first other byte stands.
    std::ostringstream whole;
    whole << header;
    bool refused = false;
    if (closing) {
        kestrane::file_lines lines(path.c_str(), true);
        std::string piece;
        while (lines.next(piece)) {
            kestrane::normalise_line(piece);
            whole << piece;
        }
        refused = lines.fault().has_value();
        if (refused) FUZZ_CHECK(!kestrane::is_text_byte(file[lines.fault()->offset]));
        whole << "\r\n";
    } else {
        kestrane::append_file_lines(whole, path.c_str());
    }

    kestrane::plain_request request(header, path.c_str(), closing);
    std::string streamed;
    std::vector<char> buffer(65536);
    try {
        for (std::size_t i = 0;; ++i) {
            const std::size_t want = chunks[i % chunks.size()];
            const std::size_t got = request.read(buffer.data(), want);
            FUZZ_CHECK(got <= want);
            streamed.append(buffer.data(), got);
            if (got < want) break; // a short read is the end
        }
    } catch (...) {
        FUZZ_CHECK(refused);
        return 0;
    }
    FUZZ_CHECK(!refused);
    FUZZ_CHECK(request.read(buffer.data(), buffer.size()) == 0);
    FUZZ_CHECK(streamed == whole.str());
    return 0;
}
