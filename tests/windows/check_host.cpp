// A small host that loads the module, registers it and runs About and global setup, then
// prints what it saw in a canonical text. Built for Windows (run under wine on Tavro.aex)
// and natively (on Tavro.so): the two reports must be byte-for-byte equal, which shows the
// Windows module registers and answers exactly as the Linux one does.
//
// Exit code: 0 when the record decodes and agrees with the callback and global setup,
// 1 when something disagrees (the report says what), 2 when the module cannot be loaded.
#include <cstdio>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/core/module.h"
#include "host/core/registration.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace tavro::host;

// Control characters and non-ASCII bytes spelled out, so the report is plain ASCII lines.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out.empty() ? "(none)" : out;
}

class Report {
 public:
  void Line(const std::string& key, const std::string& value) { text_ += key + " " + value + "\n"; }
  void Problem(const std::string& what) {
    Line("mismatch", what);
    ++problems_;
  }
  const std::string& Text() const { return text_; }
  int Problems() const { return problems_; }

 private:
  std::string text_;
  int problems_ = 0;
};

void ReportRecord(const Module& module, Report* out, Registration* r_record) {
  const std::vector<uint8_t>& bytes = module.RegistrationBytes();
  out->Line("record.size", std::to_string(bytes.size()));
  for (size_t row = 0; row < bytes.size(); row += 32) {
    std::string hex;
    for (size_t i = row; i < bytes.size() && i < row + 32; ++i) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
      hex += buf;
    }
    out->Line("record.hex", hex);
  }
  std::string error;
  if (!DecodeRegistration(bytes, r_record, &error)) {
    out->Problem(error);
    return;
  }
  for (const RegistrationProperty& p : r_record->properties) {
    out->Line("record.property", FourCCText(p.key) + " at " + std::to_string(p.offset) +
                                     " length " + std::to_string(p.length));
  }
  const Registration& r = *r_record;
  out->Line("record.kind", FourCCText(r.kind));
  out->Line("record.name", Escaped(r.name));
  out->Line("record.match_name", Escaped(r.match_name));
  out->Line("record.category", Escaped(r.category));
  out->Line("record.entry_point", Escaped(r.entry_point));
  out->Line("record.format",
            std::to_string(r.record_format.major) + "." + std::to_string(r.record_format.minor));
  out->Line("record.built_for",
            std::to_string(r.built_for.major) + "." + std::to_string(r.built_for.minor));
  out->Line("record.effect_version", Hex32(r.effect_version) + " " + VersionText(r.effect_version));
  out->Line("record.out_flags", Hex32(r.out_flags) + " " + Joined(r.out_flag_names));
  out->Line("record.out_flags2", Hex32(r.out_flags2) + " " + Joined(r.out_flag2_names));
  out->Line("record.support_url", Escaped(r.support_url.value_or("(none)")));
}

void ReportCallback(const Module& module, const Registration& record, Report* out) {
  const Announcement a = Announce(module);
  out->Line("callback.result", std::to_string(a.result));
  out->Line("callback.calls", std::to_string(a.calls));
  out->Line("callback.name", Escaped(a.name));
  out->Line("callback.match_name", Escaped(a.match_name));
  out->Line("callback.category", Escaped(a.category));
  out->Line("callback.entry_point", Escaped(a.entry_point));
  out->Line("callback.kind", Hex32(uint32_t(a.kind)) + " " + FourCCText(uint32_t(a.kind)));
  out->Line("callback.interface",
            std::to_string(a.interface_major) + "." + std::to_string(a.interface_minor));
  out->Line("callback.reserved_info", std::to_string(a.reserved_info));
  out->Line("callback.support_url", Escaped(a.support_url));
  for (const std::string& m : CompareAnnouncement(record, a)) out->Problem(m);
}

void ReportAbout(const Module& module, Report* out) {
  Host host(module);
  const PF_Err err = host.Call(PF_Cmd_ABOUT);
  out->Line("about.result", std::to_string(err));
  out->Line("about.text", Escaped(host.Out().return_msg));
  out->Line("about.suites_acquired", std::to_string(host.faults().Count(kind::kSuiteAcquire)));
}

void ReportGlobalSetup(const Module& module, const Registration& record, A_short major,
                       A_short minor, Report* out) {
  Host host(module);
  host.SetVersion(major, minor);
  const PF_Err err = host.Call(PF_Cmd_GLOBAL_SETUP);
  const PF_OutData& o = host.Out();
  const std::string key =
      "global_setup." + std::to_string(major) + "." + std::to_string(minor) + ".";
  out->Line(key + "result", std::to_string(err));
  out->Line(key + "message", Escaped(o.return_msg));
  out->Line(key + "my_version", Hex32(o.my_version));
  out->Line(key + "out_flags", Hex32(uint32_t(o.out_flags)));
  out->Line(key + "out_flags2", Hex32(uint32_t(o.out_flags2)));
  if (err == PF_Err_NONE) {
    for (const std::string& m : CompareGlobalSetup(record, o.my_version, o.out_flags, o.out_flags2))
      out->Problem(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Text mode would turn every line end into CR LF and the reports would differ.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  // Under wine an absolute Unix path lands on drive Z:, which maps the Unix root.
  const std::string path = argv[1];
  std::string error;
  std::unique_ptr<Module> module = Module::Load(path, &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Report report;
  Registration record;
  ReportRecord(*module, &report, &record);
  ReportCallback(*module, record, &report);
  ReportAbout(*module, &report);
  ReportGlobalSetup(*module, record, 12, 11, &report);
  ReportGlobalSetup(*module, record, 13, 28, &report);
  report.Line("problems", std::to_string(report.Problems()));
  std::fwrite(report.Text().data(), 1, report.Text().size(), stdout);
  return report.Problems() == 0 ? 0 : 1;
}
