// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "folder_store.h"

#include "file_lock.h"
#include "filer_registry.h"
#include "inbox.h"
#include "outbox.h"
#include "request_header.h"
#include "sqlite_statement.h"
#include "utc_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::service {

namespace {

class folder_upload final : public filing_upload {
  public:
    explicit folder_upload(const service_paths& paths)
        : dir_(paths.dir), entry_(paths.staging(), paths.inbox(), new_receipt_id()) {}

    const std::string& receipt() const override { return entry_.receipt(); }
    bool write(const char* data, std::size_t size) override { return entry_.write(data, size); }
    std::string fault() const override { return entry_.fault(); }

    commit_outcome commit(const filing_identity& id, const std::string& details,
                          const known_receipt& receipt) override {
        commit_outcome out;
        receipt_book book(dir_);
        if (auto earlier = book.find(id, receipt_book::repeat_window)) {
            out.what = commit_outcome::kind::duplicate;
            out.earlier = std::move(*earlier);
            return out;
        }
        if (!entry_.commit(details)) {
            out.why = entry_.fault().empty() ? "the inbox cannot be written" : entry_.fault();
            return out;
        }
        // The receipt book only recognises a filing sent again; the filing
        // itself is safe in the inbox already.
        book.add(id, receipt);
        out.what = commit_outcome::kind::stored;
        return out;
    }

  private:
    std::filesystem::path dir_;
    inbox_entry entry_;
};

class fd_reader final : public outbox_reader {
  public:
    fd_reader(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}
    ~fd_reader() override { ::close(fd_); }
    long read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<long>(n);
        }
    }
    const std::string& where() const override { return where_; }

  private:
    int fd_;
    std::string where_;
};

// The value of "Key: value" in a filing's details, or "-".
std::string detail(const std::string& text, const std::string& key) {
    const std::string start = key + ": ";
    std::size_t at = text.rfind(start, 0) == 0 ? 0 : text.find("\n" + start);
    if (at == std::string::npos) return "-";
    if (at != 0) ++at;
    const auto end = text.find('\n', at);
    return text.substr(at + start.size(), end == std::string::npos ? end : end - at - start.size());
}

} // namespace

folder_store::folder_store(service_paths paths) : paths_(std::move(paths)) {}

folder_store::~folder_store() {
    sqlite3_close(conversations_);
}

std::optional<std::string> folder_store::filer_hash(const std::string& filer_id) {
    try {
        return find_filer_hash(paths_.filers(), filer_id);
    } catch (const std::runtime_error& e) {
        throw store_unavailable(e.what());
    }
}

std::vector<std::string> folder_store::filers() {
    return list_filers(paths_.filers());
}

bool folder_store::store_filer(const std::string& filer_id, const std::string& hash,
                               bool add_missing) {
    return kestrane::service::store_filer(paths_.filers(), filer_id, hash, add_missing);
}

bool folder_store::remove_filer(const std::string& filer_id) {
    return kestrane::service::remove_filer(paths_.filers(), filer_id);
}

std::vector<std::string> folder_store::agencies() {
    return load_config(paths_).agencies;
}

std::vector<std::string> folder_store::change_agencies(const std::optional<std::string>& add,
                                                       const std::optional<std::string>& remove) {
    file_lock lock(paths_.settings());
    service_config config = load_config(paths_);
    auto& list = config.agencies;
    if (remove) {
        const auto it = std::find(list.begin(), list.end(), *remove);
        if (it == list.end()) throw std::runtime_error("agency " + *remove + " is not served");
        list.erase(it);
    }
    if (add && std::find(list.begin(), list.end(), *add) == list.end()) list.push_back(*add);
    if (list.empty()) throw std::runtime_error("a service serves at least one agency");
    if ((add || remove) && !save_config(paths_, config))
        throw std::runtime_error(paths_.settings().string() + ": cannot be written");
    return list;
}

replay_store& folder_store::replays() {
    std::lock_guard lock(mutex_);
    if (!replays_) replays_ = std::make_unique<replay_store>(paths_.replays());
    return *replays_;
}

bool folder_store::claim_request(const std::string& digest) {
    try {
        return replays().claim(digest);
    } catch (const std::exception& e) {
        throw store_unavailable(e.what());
    }
}

void folder_store::release_request(const std::string& digest) {
    replays().release(digest);
}

bool folder_store::request_seen(const std::string& key) {
    try {
        return replays().seen(key);
    } catch (const std::exception& e) {
        throw store_unavailable(e.what());
    }
}

attempt_store& folder_store::attempts() {
    std::lock_guard lock(mutex_);
    if (!attempts_) attempts_ = std::make_unique<folder_attempt_store>(paths_.attempts());
    return *attempts_;
}

known_address_store& folder_store::known_addresses() {
    std::lock_guard lock(mutex_);
    if (!known_) known_ = std::make_unique<folder_known_addresses>(paths_.known_addresses());
    return *known_;
}

std::unique_ptr<filing_upload> folder_store::begin_filing() {
    return std::make_unique<folder_upload>(paths_);
}

std::vector<inbox_record> folder_store::inbox() {
    std::vector<inbox_record> rows;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(paths_.inbox(), ec)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string receipt = entry.path().stem().string();
        const auto filing = paths_.inbox() / (receipt + ".pdp");
        struct stat st {};
        const bool stored = ::stat(filing.c_str(), &st) == 0;
        rows.push_back({receipt, stored ? utc_text(st.st_mtime) : "-", detail(text, "FilerID"),
                        detail(text, "Entity"), detail(text, "Bytes"),
                        stored ? "stored" : "incomplete"});
    }
    for (const auto& entry : std::filesystem::directory_iterator(paths_.staging(), ec)) {
        if (entry.path().extension() != ".part") continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        ::fstat(fd, &st);
        // A conversation holds the lock of the file it is receiving.
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        ::close(fd);
        rows.push_back({entry.path().stem().string(), utc_text(st.st_mtime), "-", "-",
                        std::to_string(st.st_size), held ? "receiving" : "left over"});
    }
    std::sort(rows.begin(), rows.end(),
              [](const inbox_record& a, const inbox_record& b) { return a.receipt < b.receipt; });
    return rows;
}

bool folder_store::fetch_filing(const std::string& receipt, const store_writer& out) {
    if (!is_plain_file_name(receipt)) return false;
    const int dir = ::open(paths_.inbox().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw std::runtime_error(paths_.inbox().string() + ": " + std::strerror(errno));
    const int fd = ::openat(dir, (receipt + ".pdp").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return false;
    fd_reader in(fd, receipt);
    char buffer[64 * 1024];
    for (;;) {
        const long n = in.read(buffer, sizeof buffer);
        if (n < 0) throw std::runtime_error(receipt + ": " + std::strerror(errno));
        if (n == 0) return true;
        if (!out(buffer, static_cast<std::size_t>(n)))
            throw std::runtime_error("the filing cannot be written out");
    }
}

std::unique_ptr<outbox_reader> folder_store::open_outbox(const std::string& filer_id,
                                                         const std::string& name) {
    const outbox_file found = open_outbox_file(paths_.outbox(), filer_id, name);
    if (found.fd < 0) return nullptr;
    return std::make_unique<fd_reader>(found.fd, found.where);
}

void folder_store::publish(const std::string& filer_id, const std::filesystem::path& source,
                           const std::string& name) {
    publish_file(paths_.outbox(), filer_id, source, name);
}

std::vector<outbox_entry> folder_store::list_outbox(const std::string& filer_id) {
    std::vector<outbox_entry> out;
    for (const auto& e : kestrane::service::list_outbox(paths_.outbox(), filer_id))
        out.push_back({e.name, e.bytes});
    return out;
}

// Opened on first use, with conversations_mutex_ held by the caller.
sqlite3* folder_store::conversations() {
    if (conversations_ != nullptr) return conversations_;
    const std::string path = (paths_.dir / "conversations.db").string();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    // A record lost in a crash costs nothing but a line of the status view.
    const char* setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS conversations (ended INTEGER NOT NULL,"
        " filer TEXT NOT NULL, address TEXT NOT NULL, result TEXT NOT NULL,"
        " reason TEXT NOT NULL, ms INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS conversations_by_time ON conversations (ended);";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    ::chmod(path.c_str(), 0600);
    conversations_ = db;
    return db;
}

void folder_store::record_conversation(const conversation_record& r) noexcept {
    try {
        std::lock_guard lock(conversations_mutex_);
        sqlite_statement q(conversations(),
                           "INSERT INTO conversations (ended, filer, address, result,"
                           " reason, ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (q.s == nullptr) return;
        sqlite3_bind_int64(q.s, 1, r.time);
        q.text(2, r.filer);
        q.text(3, r.address);
        q.text(4, r.result);
        q.text(5, r.reason);
        sqlite3_bind_int64(q.s, 6, r.milliseconds);
        sqlite3_step(q.s);
    } catch (...) {
    }
}

std::vector<conversation_record> folder_store::recent_conversations(std::size_t limit) {
    std::lock_guard lock(conversations_mutex_);
    std::vector<conversation_record> out;
    sqlite_statement q(conversations(), "SELECT ended, filer, address, result, reason, ms FROM"
                                        " conversations ORDER BY ended DESC, rowid DESC LIMIT ?1");
    if (q.s == nullptr) return out;
    sqlite3_bind_int64(q.s, 1, static_cast<sqlite3_int64>(limit));
    while (sqlite3_step(q.s) == SQLITE_ROW)
        out.push_back({static_cast<std::time_t>(sqlite3_column_int64(q.s, 0)), q.column(1),
                       q.column(2), q.column(3), q.column(4), sqlite3_column_int64(q.s, 5)});
    return out;
}

std::vector<std::pair<std::time_t, unsigned>> folder_store::filings_per_minute(std::time_t since) {
    std::lock_guard lock(conversations_mutex_);
    std::vector<std::pair<std::time_t, unsigned>> out;
    sqlite_statement q(conversations(),
                       "SELECT ended / 60 * 60 AS minute, count(*) FROM conversations"
                       " WHERE ended >= ?1 AND result = 'accepted'"
                       " GROUP BY minute ORDER BY minute");
    if (q.s == nullptr) return out;
    sqlite3_bind_int64(q.s, 1, since);
    while (sqlite3_step(q.s) == SQLITE_ROW)
        out.emplace_back(static_cast<std::time_t>(sqlite3_column_int64(q.s, 0)),
                         static_cast<unsigned>(sqlite3_column_int64(q.s, 1)));
    return out;
}

store_health folder_store::health() {
    // A filing needs the staging and inbox folders writable.
    for (const auto& folder : {paths_.staging(), paths_.inbox()})
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return {false, folder.string() + ": " + std::strerror(errno)};
    return {true, "folder " + paths_.dir.string()};
}

std::string folder_store::tidy() {
    const std::size_t removed = sweep_staging(paths_.staging());
    replays().compact();
    {
        std::lock_guard lock(conversations_mutex_);
        sqlite_statement q(conversations(), "DELETE FROM conversations WHERE ended < ?1");
        if (q.s != nullptr) {
            sqlite3_bind_int64(q.s, 1, std::time(nullptr) - 24 * 3600);
            sqlite3_step(q.s);
        }
    }
    if (removed == 0) return {};
    return "removed " + std::to_string(removed) + " staging files no conversation holds";
}

} // namespace kestrane::service
