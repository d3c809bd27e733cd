// File grants: the page names files only by random ids that map to paths the user chose or dropped.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "service/files/fs.h"
#include "service/host.h"

namespace sorvinta::service {

inline constexpr size_t kGrantLimit = 2048;

struct Grant {
  std::string path;  // absolute, as the dialog or the drop gave it
  // Serialises reading and overwriting of this file; guards sum and read.
  std::mutex mu;
  Digest sum{};       // SHA-256 of the content last read in full or last written
  bool read = false;  // a native-read delivered the whole file; never reset
};

struct Granted {
  std::string id, name;
  Status err;
};

// The grant of path, made on first use: refused for an extension outside the audio table
// ("対応していないファイル形式です"), for anything but a regular file (regular's error) and, for a
// new path, once kGrantLimit grants exist ("ファイル数が上限に達しました。アプリを再起動してください").
// The same path (byte for byte) always gets the same grant, also when granted concurrently.
Granted granted(Host& host, const std::string& path);

// The grant named by the query parameter "id", or null.
std::shared_ptr<Grant> find(Host& host, const Request& request);

// The record {"id", "name"} the page receives for one granted file.
nlohmann::json displayFile(const std::string& id, const std::string& name);

}  // namespace sorvinta::service
