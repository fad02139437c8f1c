// The headless host: one effect instance of a loaded module, with the host services the
// module calls back into, all counted and able to fail on request.
//
// host/core is the base of the host: module loading (module.h), the host and its records
// (this file), the basic suite and the suite registry (suites.h), handles (handles.h), call
// accounting and fault injection (faults.h), the decoding of registration records
// (registration.h), reading named files and the one atomic file writer (files.h), and the
// text every message shares: quoting, UTF-8, result-code words, colours (text.h). It uses the
// standard library and hostapi/ only; every other folder of host/ builds on it (params, masks,
// pixels, media, project, render, panel, session, serve, in that order, each including only earlier
// ones), and nothing in host/ includes the module's sources. core, params and masks also build for
// Windows: the Windows checks run the module against them there.
//
// Threading policy. The module declares threaded rendering, so a host calls MainEntry for
// different frames on several threads at once; custom UI events and parameter changes come
// one at a time on one thread (the UI thread).
// - Per command, owned by the thread that makes the call: the PF_InData and PF_OutData given
//   to CallRaw, the parameter array, the worlds, and what the module checks out during the
//   call. Host::Current() and CallIn() are per thread. Call() uses the host's own records
//   (In(), Out()) and is for the UI thread only, as are the setters of those records.
// - Shared by every thread and locked inside: Faults, HandleTable, SuiteRegistry, and in the
//   folders above, the parameter store and the mask server. A lock is held only for the
//   object's own bookkeeping; the only calls made while holding one are into objects lower in
//   this list's order of creation (a HandleTable counts its calls in Faults), so no two locks
//   are ever taken in opposite orders. Faults count without a lock while no fault is armed.
//   The parameter store lists checkouts per thread and reads values under a shared lock that
//   only a panel update takes alone, so render threads checking parameters out (and the
//   module blending them) do not wait for each other.
// - Set up before the first command and read without a lock afterwards: the loaded Module,
//   the objects attached with Attach (they are attached and detached only while no command
//   runs), and the suite tables they provide.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/core/faults.h"
#include "host/core/handles.h"
#include "host/core/info_panel.h"
#include "host/core/suites.h"
#include "hostapi/pf_entry.h"
#include "hostapi/pf_suites.h"

namespace tavro::host {

class Module;

// Serves in_data->inter (parameters and custom UI registration). The parameter store
// implements it; without one every call answers PF_Err_BAD_CALLBACK_PARAM.
class InteractHandler {
 public:
  virtual ~InteractHandler() = default;
  [[nodiscard]] virtual PF_Err CheckoutParam(PF_ParamIndex index, A_long what_time,
                                             A_long time_step, A_u_long time_scale,
                                             PF_ParamDef* param) = 0;
  [[nodiscard]] virtual PF_Err CheckinParam(PF_ParamDef* param) = 0;
  [[nodiscard]] virtual PF_Err AddParam(PF_ParamIndex index, const PF_ParamDef* def) = 0;
  [[nodiscard]] virtual PF_Err RegisterUI(const PF_CustomUIInfo* info) = 0;
};

// Serves the pixel callbacks of in_data->utils (fill, transfer_rect). The pixel engine
// implements it; without one both answer PF_Err_BAD_CALLBACK_PARAM.
class PixelHandler {
 public:
  virtual ~PixelHandler() = default;
  [[nodiscard]] virtual PF_Err Fill(const PF_Pixel* color, const PF_Rect* dst_rect,
                                    PF_EffectWorld* world) = 0;
  [[nodiscard]] virtual PF_Err TransferRect(A_long quality, A_long m_flags, A_long field,
                                            const PF_Rect* src_rect,
                                            const PF_EffectWorld* src_world,
                                            const PF_CompositeMode* comp_mode,
                                            const PF_MaskWorld* mask_world0, A_long dest_x,
                                            A_long dest_y, PF_EffectWorld* dst_world) = 0;
};

// What the module's interaction callbacks (inter.abort, inter.progress) answer to while a
// frame renders on a thread: the renderer that runs the frame installs one for the length of
// the call, so that frames on several threads each have their own.
class Interruption {
 public:
  virtual ~Interruption() = default;
  // True when the frame should stop: the module is told PF_Interrupt_CANCEL.
  virtual bool ShouldStop() = 0;
  // How far the frame is: `done` of `total` (instances, as the module counts them).
  virtual void Progress(A_long done, A_long total) = 0;
};

// Installs interruption for the calling thread until destroyed (null: nothing stops a frame
// and progress goes nowhere, as outside a render).
class ScopedInterruption {
 public:
  explicit ScopedInterruption(Interruption* interruption);
  ~ScopedInterruption();
  ScopedInterruption(const ScopedInterruption&) = delete;
  ScopedInterruption& operator=(const ScopedInterruption&) = delete;

 private:
  Interruption* previous_;
};

class Host {
 public:
  explicit Host(const Module& module);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Calls the module's MainEntry with this host's records. The output record is cleared
  // first, except for the flags a test preset in it with PresetOutFlags.
  [[nodiscard]] PF_Err Call(PF_Cmd cmd, PF_ParamDef** params = nullptr,
                            PF_LayerDef* output = nullptr, void* extra = nullptr);
  // Calls MainEntry with records the caller prepared (for checks of exactly what is written).
  [[nodiscard]] PF_Err CallRaw(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                               PF_LayerDef* output, void* extra);

  PF_InData& In() { return in_; }
  // The input record of the module call running on this thread (downsampling, time ...), or
  // In() outside a call: what services answering the module must read.
  const PF_InData& CallIn() const;
  PF_OutData& Out() { return out_; }
  void PresetOutFlags(A_long flags, A_long flags2) {
    preset_flags_ = flags;
    preset_flags2_ = flags2;
  }
  void SetVersion(A_short major, A_short minor) { in_.version = {major, minor}; }

  Faults& faults() { return faults_; }
  HandleTable& handles() { return handles_; }
  SuiteRegistry& suites() { return suites_; }
  // What the module showed in the Info panel ("PF AE Adv App Suite" 1, offered from the start).
  InfoPanel& info() { return info_; }
  const Module& module() const { return module_; }

  // The objects that serve the module's calls (the parameter store, the mask server, the
  // pixel engine, ...), one per type; suite entries (host/core/suite_entry.h) find them here.
  // Attach replaces the object of that type, null detaches it; Detach detaches object only
  // if it is the one attached. Attached while no command runs (see the threading policy).
  template <class T>
  void Attach(T* object) {
    SetService(typeid(T), object);
  }
  template <class T>
  void Detach(const T* object) {
    if (Service<T>() == object) SetService(typeid(T), nullptr);
  }
  template <class T>
  T* Service() const {
    for (const auto& [type, object] : services_) {
      if (*type == typeid(T)) return static_cast<T*>(object);
    }
    return nullptr;
  }

  // The handlers of the core's own callbacks: in_data->inter and the pixel utilities.
  void SetInteract(InteractHandler* handler) { Attach(handler); }
  InteractHandler* interact() const { return Service<InteractHandler>(); }
  void SetPixelHandler(PixelHandler* handler) { Attach(handler); }
  PixelHandler* pixels() const { return Service<PixelHandler>(); }

  // The host whose call is running on this thread (module callbacks carry no host
  // reference of their own, so the handle and basic suite callbacks find it here).
  static Host* Current();
  // Makes this host current on this thread for the lifetime of the returned guard.
  class Scope {
   public:
    explicit Scope(Host* h);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Host* previous_;
  };
  // The host that effect_ref names.
  static Host* FromRef(PF_ProgPtr effect_ref) { return static_cast<Host*>(effect_ref); }

 private:
  void SetService(const std::type_info& type, void* object);

  const Module& module_;
  Faults faults_;
  HandleTable handles_{faults_};
  SuiteRegistry suites_{faults_};
  InfoPanel info_{faults_};
  PF_InData in_{};
  PF_OutData out_{};
  PF_UtilCallbacks utils_{};
  SPBasicSuite basic_{};
  PF_ANSISuite1 ansi_suite_{};
  A_long preset_flags_ = 0;
  A_long preset_flags2_ = 0;
  std::vector<std::pair<const std::type_info*, void*>> services_;
};

// The C library functions behind the ANSI callbacks and "PF ANSI Suite".
PF_ANSICallbacks AnsiCallbacks();

}  // namespace tavro::host
