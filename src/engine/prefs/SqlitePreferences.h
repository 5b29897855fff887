#pragma once
// Preferences kept in a small SQLite file in the player's data folder.
//
// Every value also lives in an in-memory map, so reads never touch the disk
// and a write is visible to the next read at once. Each Set is one autocommit
// upsert into a WAL-mode database: once Set returns, the value is in the WAL
// file and survives the game being killed at any later moment.
//
// Each row carries a checksum of its key, type and value, so a value damaged
// on disk is dropped (and reported) instead of coming back wrong.
//
// A damaged file never takes the game down: whatever rows can still be read
// and pass their checksums are carried into a fresh file, the damaged one is
// kept aside as "<name>.corrupt-<n>", and the report callback says what
// happened. When the file cannot be opened or written at all (a read-only
// folder), the store keeps working from memory for the session, with whatever
// could be read, and says so.
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/prefs/PrefsRecovery.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

class SqlitePreferences final : public Preferences {
public:
    enum class Durability {
        // synchronous=NORMAL: a returned Set survives the process dying; a power cut
        // may roll back the last few writes but never damages the file. No fsync per Set.
        ProcessCrash,
        // synchronous=FULL: a returned Set also survives a power cut, at one fsync per Set.
        PowerLoss,
    };

    // Never throws for I/O reasons; problems go to `report` (which may be empty), one readable
    // sentence per event (damaged file, fallback to memory, failed save).
    SqlitePreferences(std::filesystem::path file, LogSink report, Durability durability = Durability::ProcessCrash);
    ~SqlitePreferences() override;

    SqlitePreferences(const SqlitePreferences&) = delete;
    SqlitePreferences& operator=(const SqlitePreferences&) = delete;

    int GetInt(const std::string& key, int defaultValue) override;
    void SetInt(const std::string& key, int value) override;

    float GetFloat(const std::string& key, float defaultValue) override;
    void SetFloat(const std::string& key, float value) override;

    std::string GetString(const std::string& key, const std::string& defaultValue) override;
    void SetString(const std::string& key, const std::string& value) override;

    const std::filesystem::path& path() const { return path_; }

    // False when the store runs from memory only (the file could not be opened or written).
    bool persistent() const { return db_ != nullptr; }

    // Saves that failed earlier (file locked by another process, disk full) are retried
    // with the next Set; this retries them now. True when every value set so far is on disk.
    bool Flush();

    // Every key with its type and value as text ("int 12", "float 0.5", "string fidget3"),
    // sorted by key, for debugging dumps.
    std::vector<std::pair<std::string, std::string>> Dump() const;

private:
    using Value = prefs_detail::Value;
    using Found = prefs_detail::Found;

    void Open();
    bool OpenReadOnly(int rc, const std::string& what);
    void Put(const std::string& key, Value value);
    void Save(const std::string& key);
    int Write(const std::string& key);
    int PrepareWriter(std::string* error = nullptr);
    bool RetryUnsaved();
    void RebuildFromMemory(const std::string& what);
    void ReplaceDamagedFile(sqlite3* damaged, const std::string& problem, const Found& found);
    bool OpenRebuilt(std::string& error);
    void UseMemory(const std::string& problem);
    void CloseDb(bool checkpoint);
    void Say(const std::string& message) const;

    std::filesystem::path path_;
    LogSink report_;
    Durability durability_;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;  // null until the table has its checksum column (see PrepareWriter)

    std::unordered_map<std::string, Value> values_;
    std::set<std::string> unsaved_;  // keys whose latest value is not on disk yet
    bool saveFailing_ = false;       // a failed save was reported; report once more when saving works again
};

}  // namespace tw
