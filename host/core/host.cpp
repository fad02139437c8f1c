/*
 * Fills the callback tables a module receives and runs its entry point against them. The callbacks
 * defined here are not handed a Host, so CallRaw makes its host current for the thread and they
 * find it there. The constructor wires the tables once; Call then resets the output record before
 * each command and passes on to CallRaw. The current host, input record and interruption are kept
 * per thread, and each is put back afterwards so that nested calls return to the outer state.
 */
#include "host/core/host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/core/module.h"
#include "host/core/suite_entry.h"

namespace tavro::host {
namespace {

// Each thread starts with null, so a thread the module starts itself has no host until a Scope is
// opened on it.
thread_local Host* tCurrent = nullptr;
// The input record of the call running on this thread, for services that answer per call.
thread_local const PF_InData* tCallIn = nullptr;

int AnsiSprintf(char* buffer, const char* format, ...) {
  Host* h = Host::Current();
  // Only counted: the answer is dropped, so a fault on this kind does not change the text.
  if (h != nullptr) h->faults().Hit(kind::kSprintf);
  va_list args;
  va_start(args, format);
  // Every buffer the module formats into is a return message or smaller: 256 bytes.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  // This is the length the whole text needed, not what was stored: a text of 300 characters
  // returns 300 though only 255 fit beside the terminator. A formatting error gives a negative
  // number.
  return n;
}

char* AnsiStrcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

// Counted takes its function as a template argument of deduced type, which needs a single
// signature; the std names are overloaded, hence these plain functions.
double Atan(double x) { return std::atan(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Ceil(double x) { return std::ceil(x); }
double Cos(double x) { return std::cos(x); }
double Exp(double x) { return std::exp(x); }
double Fabs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Fmod(double x, double y) { return std::fmod(x, y); }
double Hypot(double x, double y) { return std::hypot(x, y); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Sin(double x) { return std::sin(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }

// The math of the ANSI callbacks and suite, counted per function. A number cannot carry an
// error code, so an injected fault answers NaN: what a failing math library gives.
template <const char* Kind, auto F, class... Args>
double Counted(Args... args) {
  // Each pairing of kind and function is its own instantiation with its own static, so the name is
  // looked up on the first call only.
  static const FaultPoint point(Kind);
  // Without a current host the result is still computed, just not counted.
  if (Host* h = Host::Current(); h != nullptr && h->faults().Hit(point)) return std::nan("");
  return F(args...);
}
// The argument types are spelled out because taking a function's address gives nothing to deduce
// them from.
template <const char* Kind, double (*F)(double)>
constexpr double (*kMath1)(double) = Counted<Kind, F, double>;
template <const char* Kind, double (*F)(double, double)>
constexpr double (*kMath2)(double, double) = Counted<Kind, F, double, double>;

PF_Handle NewHandle(uint64_t size) {
  Host* h = Host::Current();
  return h == nullptr ? nullptr : h->handles().New(size);
}
void* LockHandle(PF_Handle handle) {
  Host* h = Host::Current();
  return h == nullptr ? nullptr : h->handles().Lock(handle);
}
void UnlockHandle(PF_Handle handle) {
  if (Host* h = Host::Current()) h->handles().Unlock(handle);
}
void DisposeHandle(PF_Handle handle) {
  if (Host* h = Host::Current()) h->handles().Dispose(handle);
}
uint64_t HandleSize(PF_Handle handle) {
  Host* h = Host::Current();
  return h == nullptr ? 0 : h->handles().Size(handle);
}
// Without a host the handle callbacks answer null or 0 or do nothing; this one can return a code,
// so it reports an error.
PF_Err ResizeHandle(uint64_t size, PF_Handle* handle) {
  Host* h = Host::Current();
  return h == nullptr ? PF_Err_BAD_CALLBACK_PARAM : h->handles().Resize(size, handle);
}

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  Host* h = Host::Current();
  // *suite is left unwritten here, so the caller must go by the returned code.
  if (h == nullptr) return kSPSuiteNotFoundError;
  return h->suites().Acquire(name, version, suite);
}
SPErr ReleaseSuite(const char* name, int32_t version) {
  Host* h = Host::Current();
  if (h == nullptr) return kSPSuiteNotFoundError;
  return h->suites().Release(name, version);
}

const PF_AdvAppSuite1 kAdvAppSuite{CurrentHostEntry<&InfoPanel::DrawText3Plus>};

thread_local Interruption* current_interruption = nullptr;

PF_Err Abort(PF_ProgPtr) {
  Interruption* i = current_interruption;
  return i != nullptr && i->ShouldStop() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}
// Like a host's, progress also answers whether to stop, so a module may call either.
PF_Err Progress(PF_ProgPtr, A_long done, A_long total) {
  Interruption* i = current_interruption;
  if (i == nullptr) return PF_Err_NONE;
  // Progress is reported before the question is asked, so the answer can take this step into
  // account.
  i->Progress(done, total);
  return i->ShouldStop() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

}  // namespace

// Keeps only the pointer, so the interruption must outlive this object. Nested scopes must end in
// reverse order and on the thread that opened them, or the wrong one is put back.
ScopedInterruption::ScopedInterruption(Interruption* interruption)
    : previous_(current_interruption) {
  current_interruption = interruption;
}
ScopedInterruption::~ScopedInterruption() { current_interruption = previous_; }

// Members not set here stay null. The tables in utils_ and in the ANSI suite both come from this
// function, so a call through either advances the same counts.
PF_ANSICallbacks AnsiCallbacks() {
  PF_ANSICallbacks a{};
  a.atan = kMath1<kind::kAnsiAtan, Atan>;
  a.atan2 = kMath2<kind::kAnsiAtan2, Atan2>;
  a.ceil = kMath1<kind::kAnsiCeil, Ceil>;
  a.cos = kMath1<kind::kAnsiCos, Cos>;
  a.exp = kMath1<kind::kAnsiExp, Exp>;
  a.fabs = kMath1<kind::kAnsiFabs, Fabs>;
  a.floor = kMath1<kind::kAnsiFloor, Floor>;
  a.fmod = kMath2<kind::kAnsiFmod, Fmod>;
  a.hypot = kMath2<kind::kAnsiHypot, Hypot>;
  a.log = kMath1<kind::kAnsiLog, Log>;
  a.log10 = kMath1<kind::kAnsiLog10, Log10>;
  a.pow = kMath2<kind::kAnsiPow, Pow>;
  a.sin = kMath1<kind::kAnsiSin, Sin>;
  a.sqrt = kMath1<kind::kAnsiSqrt, Sqrt>;
  a.tan = kMath1<kind::kAnsiTan, Tan>;
  a.sprintf = AnsiSprintf;
  a.strcpy = AnsiStrcpy;
  a.asin = kMath1<kind::kAnsiAsin, Asin>;
  a.acos = kMath1<kind::kAnsiAcos, Acos>;
  return a;
}

Host* Host::Current() { return tCurrent; }

// When a call on host A leads to one on host B, the current host goes from A to B and back to A as
// the inner scope ends.
Host::Scope::Scope(Host* h) : previous_(tCurrent) { tCurrent = h; }
Host::Scope::~Scope() { tCurrent = previous_; }

// The records hold addresses of this object's own members and of the object itself, so a Host must
// stay where it was built for as long as a module may use them.
Host::Host(const Module& module) : module_(module) {
  utils_.fill = SuiteEntry<&PixelHandler::Fill>;
  utils_.transfer_rect = SuiteEntry<&PixelHandler::TransferRect>;
  utils_.host_new_handle = NewHandle;
  utils_.host_lock_handle = LockHandle;
  utils_.host_unlock_handle = UnlockHandle;
  utils_.host_dispose_handle = DisposeHandle;
  utils_.host_get_handle_size = HandleSize;
  utils_.host_resize_handle = ResizeHandle;
  utils_.ansi = AnsiCallbacks();
  basic_.AcquireSuite = AcquireSuite;
  basic_.ReleaseSuite = ReleaseSuite;

  ansi_suite_ = AnsiCallbacks();
  suites_.Provide(kPFANSISuite, kPFANSISuiteVersion1, &ansi_suite_);
  Attach(&info_);
  suites_.Provide(kPFAdvAppSuite, kPFAdvAppSuiteVersion1, &kAdvAppSuite);

  in_.inter.checkout_param = SuiteEntry<&InteractHandler::CheckoutParam>;
  in_.inter.checkin_param = SuiteEntry<&InteractHandler::CheckinParam>;
  in_.inter.add_param = SuiteEntry<&InteractHandler::AddParam>;
  in_.inter.abort = Abort;
  in_.inter.progress = Progress;
  in_.inter.register_ui = SuiteEntry<&InteractHandler::RegisterUI>;
  in_.utils = &utils_;
  in_.effect_ref = this;
  in_.quality = PF_Quality_HI;
  in_.version = {13, 28};
  in_.time_scale = 30;
  in_.time_step = 1;
  in_.local_time_step = 1;
  in_.field = PF_Field_FRAME;
  in_.downsample_x = {1, 1};
  in_.downsample_y = {1, 1};
  in_.pixel_aspect_ratio = {1, 1};
  in_.pica_basicP = &basic_;
}

Host::~Host() = default;

// Holds at most one object per type: a second one replaces the first, and null removes the entry
// or does nothing if there is none. Only the pointer is kept; nothing here deletes the object.
void Host::SetService(const std::type_info& type, void* object) {
  for (auto it = services_.begin(); it != services_.end(); ++it) {
    // Compares the type_info objects by value, since one type may have several at different
    // addresses when shared libraries are involved.
    if (*it->first != type) continue;
    if (object == nullptr) {
      services_.erase(it);
    } else {
      it->second = object;
    }
    return;
  }
  if (object != nullptr) services_.emplace_back(&type, object);
}

PF_Err Host::Call(PF_Cmd cmd, PF_ParamDef** params, PF_LayerDef* output, void* extra) {
  // frame_data is the one field carried from one command to the next, so a handle the module left
  // there is still found. All else is reset, so flags or a message from the previous command do
  // not linger.
  const PF_Handle frame_data = out_.frame_data;
  out_ = PF_OutData{};
  out_.frame_data = frame_data;
  out_.out_flags = preset_flags_;
  out_.out_flags2 = preset_flags2_;
  return CallRaw(cmd, &in_, &out_, params, output, extra);
}

PF_Err Host::CallRaw(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                     PF_LayerDef* output, void* extra) {
  Scope scope(this);
  const PF_InData* previous_in = tCallIn;
  // Remembers the record actually passed, which may differ from in_ when CallRaw is used directly.
  tCallIn = in;
  const PF_Err err = module_.MainEntry()(cmd, in, out, params, output, extra);
  tCallIn = previous_in;
  return err;
}

const PF_InData& Host::CallIn() const {
  // The thread's record belongs to its current host. Asked during another host's call, or on a
  // thread with no call running, this host answers with its own in_.
  return tCurrent == this && tCallIn != nullptr ? *tCallIn : in_;
}

}  // namespace tavro::host
