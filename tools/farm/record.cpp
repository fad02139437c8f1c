/*
 * Writes a Record as JSON and reads it back. Both functions must agree on the keys and on the
 * "tavro-farm" format mark, by which ReadRecord tells a farm record from other JSON. Bad syntax, a
 * missing required key or a value of the wrong type throws inside ReadRecord and comes out as
 * false with a message.
 */
#include "tools/farm/record.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/core/files.h"

namespace tavro::tool::farm {

using nlohmann::json;

bool ReadRecord(const std::string& path, Record* record, std::string* error) {
  *record = Record();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::string text;
  if (!host::ReadRegularFile(path, 64u << 20, &text, error)) return false;
  try {
    const json j = json::parse(text);
    if (j.value("format", "") != "tavro-farm") throw std::runtime_error("not a farm record");
    // Filled apart and moved out only once everything has parsed, so a failure halfway leaves the
    // caller an empty record.
    Record r;
    r.scheduler = j.value("scheduler", "");
    for (const json& job : j.at("jobs")) {
      RecordedJob rj;
      rj.id = job.at("id").get<std::string>();
      rj.kind = job.at("kind").get<std::string>();
      for (const json& t : job.value("tasks", json::array()))
        rj.tasks.push_back({t.at("task").get<int>(), t.at("frames").get<std::string>()});
      r.jobs.push_back(std::move(rj));
    }
    *record = std::move(r);
  } catch (const std::exception& e) {
    *error = path + ": not a record of farm jobs (" + e.what() +
             "); move it away to start the record anew";
    return false;
  }
  return true;
}

bool WriteRecord(const std::string& path, const Record& record, std::string* error) {
  json jobs = json::array();
  for (const RecordedJob& job : record.jobs) {
    json j = {{"id", job.id}, {"kind", job.kind}};
    // A job without tasks gets no "tasks" key; ReadRecord takes its absence as an empty list.
    if (!job.tasks.empty()) {
      json tasks = json::array();
      for (const RecordedTask& t : job.tasks)
        tasks.push_back({{"task", t.task}, {"frames", t.frames}});
      j["tasks"] = std::move(tasks);
    }
    jobs.push_back(std::move(j));
  }
  const json j = {{"format", "tavro-farm"}, {"scheduler", record.scheduler}, {"jobs", jobs}};
  return host::WriteFileAtomically(path, j.dump(2) + "\n", error);
}

}  // namespace tavro::tool::farm
