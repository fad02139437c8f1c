// The jobs a farm render has sent, kept beside its frames (FOLDER/NAME.farm/jobs.json), so
// that running it again, --status and --wait know which frames are being rendered and which
// tasks ended badly.
#pragma once

#include <string>
#include <vector>

namespace tavro::tool::farm {

struct RecordedTask {
  int task = -1;       // the array index
  std::string frames;  // its frame list
};

struct RecordedJob {
  std::string id;
  std::string kind;  // "frames" or "movie"
  std::vector<RecordedTask> tasks;
};

struct Record {
  std::string scheduler;
  std::vector<RecordedJob> jobs;
};

// A record that does not exist reads as empty. False with *error naming the file when it
// cannot be read or is not a record.
bool ReadRecord(const std::string& path, Record* record, std::string* error);
// Written whole or not at all.
bool WriteRecord(const std::string& path, const Record& record, std::string* error);

}  // namespace tavro::tool::farm
