#include "host/media/movie_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/core/files.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"

namespace tavro::host {
namespace {

// ---- movies -----------------------------------------------------------------------------

std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// What each movie format is written with: the codec a user of the format expects, in the
// pixel format it takes from RGBA.
struct MovieCodec {
  const char* muxer;
  const char* encoder;
  AVPixelFormat pixels;
  bool alpha;
  const char* what;
};

MovieCodec CodecOf(FrameFormat format) {
  if (format == FrameFormat::kMp4) {
    return {"mp4", "libx264", AV_PIX_FMT_YUV420P, false, "H.264"};
  }
  return {"mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, true, "ProRes 4444"};
}

class FfmpegMovie : public MovieWriter {
 public:
  ~FfmpegMovie() override {
    // The encoder lets go of the temporary file before it goes.
    Close();
  }

  bool Start(const std::string& path, FrameFormat format, const Settings& s, std::string* error);
  bool Append(const PF_EffectWorld& frame, std::string* error) override;
  bool Finish(std::string* error) override;

 private:
  bool Fail(const std::string& what, int err, std::string* error) {
    *error = path_ + ": " + what + (err < 0 ? " (" + AvError(err) + ")" : "");
    return false;
  }
  bool Stopped(std::string* error) {
    if (!settings_.should_stop || !settings_.should_stop()) return false;
    *error = path_ + ": stopped before the movie was finished";
    return true;
  }
  // Every packet the encoder has ready, into the file.
  bool Drain(std::string* error);
  void Close() {
    if (fmt_ != nullptr && fmt_->pb != nullptr) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    fmt_ = nullptr;
    avcodec_free_context(&enc_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
  }

  std::string path_;
  PendingFile file_;
  Settings settings_;
  MovieCodec codec_{};
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint16_t> rgba_;
  int64_t next_pts_ = 0;
  bool finished_ = false;
};

bool FfmpegMovie::Start(const std::string& path, FrameFormat format, const Settings& s,
                        std::string* error) {
  // The libraries' own notes would interleave with the tool's output; failures are told
  // by the messages here.
  av_log_set_level(AV_LOG_ERROR);
  path_ = path;
  settings_ = s;
  codec_ = CodecOf(format);
  if (!s.codec.empty()) codec_.encoder = s.codec.c_str();
  if (s.width <= 0 || s.height <= 0 || s.time_scale == 0 || s.time_scale > INT32_MAX ||
      s.frame_duration <= 0) {
    *error = path + ": no movie to write (" + std::to_string(s.width) + " x " +
             std::to_string(s.height) + " at " + std::to_string(s.time_scale) + "/" +
             std::to_string(s.frame_duration) + " frames a second)";
    return false;
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec_.encoder);
  // Without ProRes a QuickTime movie keeps its alpha losslessly in Animation (RLE) frames.
  if (encoder == nullptr && s.codec.empty() && format == FrameFormat::kMov) {
    encoder = avcodec_find_encoder_by_name("qtrle");
    if (encoder != nullptr) codec_ = {"mov", "qtrle", AV_PIX_FMT_ARGB, true, "QuickTime Animation"};
  }
  if (encoder == nullptr) {
    *error = path + ": the " + codec_.what + " encoder " + codec_.encoder +
             " is not in this machine's FFmpeg libraries";
    return false;
  }
  // An encoder named by the caller takes the pixels it holds best from RGBA.
  if (!s.codec.empty() && encoder->pix_fmts != nullptr) {
    bool known = false;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
      known = known || *f == codec_.pixels;
    }
    if (!known) {
      codec_.pixels =
          avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, AV_PIX_FMT_RGBA64LE, 1, nullptr);
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(codec_.pixels);
    codec_.alpha = d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    codec_.what = encoder->name;
  }
  if (codec_.pixels == AV_PIX_FMT_YUV420P && (s.width % 2 != 0 || s.height % 2 != 0)) {
    *error = path + ": " + codec_.what + " in 4:2:0 needs an even width and height, not " +
             std::to_string(s.width) + " x " + std::to_string(s.height) +
             " (render a .mov, or a size of even numbers)";
    return false;
  }
  // Beside the movie under a name of its own, so that a movie being replaced stays whole
  // until the new one is.
  if (!file_.Begin(path, error)) return false;

  // The container by the movie's own extension, not the temporary name's.
  int err = avformat_alloc_output_context2(&fmt_, nullptr, codec_.muxer, path.c_str());
  if (err < 0 || fmt_ == nullptr)
    return Fail("no " + std::string(codec_.muxer) + " writer", err, error);
  enc_ = avcodec_alloc_context3(encoder);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (enc_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    return Fail("out of memory", AVERROR(ENOMEM), error);
  }
  enc_->width = s.width;
  enc_->height = s.height;
  enc_->pix_fmt = codec_.pixels;
  // Exactly the composition's rate: one tick of the time base per frame, the ratio
  // in its lowest terms (a base refined to 30000 units a second and 1000 a frame is 30 / 1).
  int num = 1, den = 1;
  av_reduce(&num, &den, s.frame_duration, static_cast<int64_t>(s.time_scale), INT32_MAX);
  enc_->time_base = AVRational{num, den};
  enc_->framerate = AVRational{den, num};
  // Every movie says what its values are, so that a player does not guess: BT.709
  // primaries and transfer (the frames' display-coded values, as video of this kind holds
  // them), and for YUV codecs the BT.709 matrix at video range, for RGB ones full range.
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(codec_.pixels);
  const bool rgb = layout != nullptr && (layout->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  enc_->color_range = rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  enc_->colorspace = rgb ? AVCOL_SPC_RGB : AVCOL_SPC_BT709;
  enc_->color_primaries = AVCOL_PRI_BT709;
  enc_->color_trc = AVCOL_TRC_BT709;
  enc_->thread_count = 0;
  if (std::strcmp(codec_.encoder, "libx264") == 0) {
    av_opt_set(enc_->priv_data, "preset", "medium", 0);
    av_opt_set(enc_->priv_data, "crf", "18", 0);
  } else if (std::strcmp(codec_.encoder, "prores_ks") == 0) {
    av_opt_set(enc_->priv_data, "profile", "4444", 0);  // the profile with alpha
    av_opt_set(enc_->priv_data, "alpha_bits", "16", 0);
    av_opt_set(enc_->priv_data, "vendor", "apl0", 0);
  }
  if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((err = avcodec_open2(enc_, encoder, nullptr)) < 0) {
    return Fail("the " + std::string(codec_.what) + " encoder refused the settings", err, error);
  }
  stream_ = avformat_new_stream(fmt_, nullptr);
  if (stream_ == nullptr) return Fail("out of memory", AVERROR(ENOMEM), error);
  stream_->time_base = enc_->time_base;
  stream_->avg_frame_rate = enc_->framerate;
  if ((err = avcodec_parameters_from_context(stream_->codecpar, enc_)) < 0) {
    return Fail("cannot describe the stream", err, error);
  }
  if ((err = avio_open(&fmt_->pb, file_.temp().c_str(), AVIO_FLAG_WRITE)) < 0) {
    return Fail("cannot write", err, error);
  }
  // QuickTime files carry the colour tags in a 'colr' atom, written only when asked.
  AVDictionary* options = nullptr;
  if (std::strcmp(codec_.muxer, "mov") == 0) av_dict_set(&options, "movflags", "write_colr", 0);
  err = avformat_write_header(fmt_, &options);
  av_dict_free(&options);
  if (err < 0) return Fail("cannot write", err, error);

  frame_->format = enc_->pix_fmt;
  // ProRes writes each frame's own tags into its header, and players read those.
  frame_->color_range = enc_->color_range;
  frame_->colorspace = enc_->colorspace;
  frame_->color_primaries = enc_->color_primaries;
  frame_->color_trc = enc_->color_trc;
  frame_->width = s.width;
  frame_->height = s.height;
  if ((err = av_frame_get_buffer(frame_, 0)) < 0) return Fail("out of memory", err, error);
  sws_ = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA64LE, s.width, s.height, enc_->pix_fmt,
                        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                        nullptr);
  if (sws_ == nullptr) return Fail("no conversion from RGBA to the codec's pixels", 0, error);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  rgba_.resize(static_cast<size_t>(s.width) * s.height * 4);
  return true;
}

bool FfmpegMovie::Drain(std::string* error) {
  for (;;) {
    if (Stopped(error)) return false;
    int err = avcodec_receive_packet(enc_, packet_);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) return Fail("the encoder failed", err, error);
    av_packet_rescale_ts(packet_, enc_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    err = av_interleaved_write_frame(fmt_, packet_);
    if (err < 0) return Fail("cannot write", err, error);
  }
}

bool FfmpegMovie::Append(const PF_EffectWorld& frame, std::string* error) {
  if (finished_ || enc_ == nullptr) return Fail("the movie is already finished", 0, error);
  if (Stopped(error)) return false;
  WorldView v;
  if (ViewOf(&frame, &v) != PF_Err_NONE || v.width != settings_.width ||
      v.height != settings_.height) {
    *error = path_ + ": frame " + std::to_string(next_pts_) + " is " + std::to_string(frame.width) +
             " x " + std::to_string(frame.height) + ", the movie " +
             std::to_string(settings_.width) + " x " + std::to_string(settings_.height);
    return false;
  }
  const size_t row = static_cast<size_t>(v.width) * 4;
  for (int y = 0; y < v.height; ++y) {
    uint16_t* out = rgba_.data() + row * y;
    Rgba16Row(v, y, out);
    // Without alpha the frame is shown over black.
    if (!codec_.alpha) {
      for (size_t i = 0; i < row; i += 4) {
        for (int c = 0; c < 3; ++c) {
          out[i + c] = static_cast<uint16_t>((uint32_t{out[i + c]} * out[i + 3] + 32767) / 65535);
        }
        out[i + 3] = 65535;
      }
    }
  }
  int err = av_frame_make_writable(frame_);
  if (err < 0) return Fail("out of memory", err, error);
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(rgba_.data())};
  const int stride[1] = {static_cast<int>(row * sizeof(uint16_t))};
  sws_scale(sws_, src, stride, 0, v.height, frame_->data, frame_->linesize);
  frame_->pts = next_pts_++;
  if ((err = avcodec_send_frame(enc_, frame_)) < 0) return Fail("the encoder failed", err, error);
  return Drain(error);
}

bool FfmpegMovie::Finish(std::string* error) {
  if (finished_ || enc_ == nullptr) return Fail("the movie is already finished", 0, error);
  if (next_pts_ == 0) return Fail("no frame was rendered into the movie", 0, error);
  if (Stopped(error)) return false;
  int err = avcodec_send_frame(enc_, nullptr);
  if (err < 0) return Fail("the encoder failed", err, error);
  if (!Drain(error)) return false;
  if ((err = av_write_trailer(fmt_)) < 0) return Fail("cannot write", err, error);
  avio_flush(fmt_->pb);
  if (fmt_->pb->error < 0) return Fail("cannot write", fmt_->pb->error, error);
  if ((err = avio_closep(&fmt_->pb)) < 0) return Fail("cannot write", err, error);
  std::string why;
  if (!file_.Commit(&why)) return Fail("cannot write (" + why + ")", 0, error);
  finished_ = true;
  Close();
  return true;
}

}  // namespace

std::unique_ptr<MovieWriter> MovieWriter::Open(const std::string& path, FrameFormat format,
                                               const Settings& settings, std::string* error) {
  if (!IsMovie(format)) {
    *error = path + ": not a movie format (.mp4 or .mov)";
    return nullptr;
  }
  auto movie = std::make_unique<FfmpegMovie>();
  if (!movie->Start(path, format, settings, error)) return nullptr;
  return movie;
}

}  // namespace tavro::host
