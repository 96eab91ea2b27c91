// The tools' layers bound for JavaScript: the toolkit's record writer,
// session reader and frame shaper (one-euro smoothing and the lost-face
// policy), the faces layer's mesh adapter, the outputs' CSV rows, and the
// pipeline's mapper driver and demo session; and the library's record
// decoder. A single mapper needs no binding: api.js calls the library's
// exported C functions, as every other host does.
//
// Failures come back as {error: message} rather than as C++ exceptions, so
// that api.js can throw a plain Error whose message is the C++ what().
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_faces/face_frame.h"
#include "kx_faces/mesh_adapter.h"
#include "kx_faces/shot_cut.h"
#include "kx_outputs/row_writers.h"
#include "kx_outputs/streams.h"
#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/live_starts.h"
#include "kx_pipeline/neutral.h"
#include "kx_pipeline/replay.h"
#include "kx_toolkit/frame_result.h"
#include "kx_toolkit/frame_shaping.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/name_map.h"
#include "kx_toolkit/one_euro_filter.h"
#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"
#include "tracking/byte_reader.h"
#include "tracking/frame_store.h"
#include "tracking/packet_decoder.h"
#include "tracking/record_layout.h"

namespace kx::web {
namespace {

using emscripten::val;
using toolkit::FrameResult;

val ErrorResult(const std::string& message) {
  val result = val::object();
  result.set("error", message);
  return result;
}

// A Uint8Array copy of the bytes, owned by JavaScript.
val ByteArray(const uint8_t* bytes, size_t size) {
  return val(emscripten::typed_memory_view(size, bytes)).call<val>("slice");
}

template <typename T, size_t N>
val NumberArray(const T (&values)[N]) {
  val array = val::array();
  for (size_t i = 0; i < N; ++i) array.set(i, values[i]);
  return array;
}

// A JavaScript array of numbers into `out`, as
// convertJSArrayToNumberVector converts it, but into storage kept from the
// call before: for the values that come with every frame.
template <typename T>
void CopyNumbers(const val& from, std::vector<T>& out) {
  out.resize(from["length"].as<size_t>());
  val(emscripten::typed_memory_view(out.size(), out.data()))
      .call<void>("set", from);
}

val ViewportObject(const toolkit::Viewport& viewport) {
  val result = val::object();
  result.set("width", viewport.width);
  result.set("height", viewport.height);
  result.set("fov", viewport.fov);
  return result;
}

toolkit::Viewport ViewportFrom(const val& viewport) {
  toolkit::Viewport v;
  v.width = viewport["width"].as<uint32_t>();
  v.height = viewport["height"].as<uint32_t>();
  v.fov = viewport["fov"].as<float>();
  return v;
}

val PoseObject(const KX_HeadPose& pose) {
  const auto values = toolkit::PoseValues(pose);
  val result = val::object();
  for (size_t i = 0; i < toolkit::PoseValueCount; ++i) {
    result.set(toolkit::PoseColumns[i], values[i]);
  }
  return result;
}

// Whole numbers from 0 to 2^53, which a double holds exactly: frame
// numbers, and microseconds as readSession gives them.
bool IsWholeCount(double value) {
  constexpr double Largest = 9007199254740992.0;  // 2^53
  return value >= 0 && value <= Largest && value == std::floor(value);
}

// "timestampUs must be whole microseconds from 0 to 2^53, not -1.000000".
std::string NotWholeCount(const char* what, const char* unit, double value) {
  return std::string(what) + " must be whole " + unit +
         " from 0 to 2^53, not " + std::to_string(value);
}

// The bytes of a session as they come, piece by piece, to the toolkit's
// reader: it holds what has not been read yet, never the whole file, so
// a session of any size is read in the memory of one entry and a piece.
class SessionBytes : public std::streambuf {
 public:
  // Appends the piece's bytes. Those read already are dropped once they
  // outnumber the unread ones: each byte moves a few times at most, however
  // small the pieces, and the buffer stays within twice the unread bytes
  // and a piece.
  void Push(const val& piece) {
    size_t read = static_cast<size_t>(gptr() - eback());
    const size_t unread = static_cast<size_t>(egptr() - gptr());
    if (read > unread) {
      std::memmove(bytes_.data(), gptr(), unread);
      read = 0;
    }
    const size_t size = piece["length"].as<size_t>();
    bytes_.resize(read + unread + size);
    val(emscripten::typed_memory_view(size, bytes_.data() + read + unread))
        .call<void>("set", piece);
    setg(bytes_.data(), bytes_.data() + read, bytes_.data() + bytes_.size());
  }
  void End() { ended_ = true; }
  bool ended() const { return ended_; }
  size_t unread() const { return static_cast<size_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ended_) return traits_type::eof();
    // The caller pushes what wanted() asks before every step; a reader
    // that runs dry before the end would take the gap for the file's end.
    throw std::logic_error("the session reader ran out of pushed bytes");
  }

 private:
  std::vector<char> bytes_;
  bool ended_ = false;
};

// The most one step of the reader takes from its stream: the header with
// its reserved bytes, an entry of the largest record, or the end marker and
// the byte that must not follow it.
constexpr size_t SessionStepBytes =
    std::max({size_t{toolkit::MaxSessionHeaderSize},
              size_t{toolkit::EntryHeaderSize} + toolkit::MaxSessionRecordSize,
              size_t{toolkit::EndMarkerSize} + 1});

// The toolkit's session reader over bytes pushed as they are needed:
// start() reads the header, each next() one entry. Every fault of the
// file is the reader's own SessionError, whose message names the byte at
// fault, and comes back as {error}.
class SessionStream {
 public:
  SessionStream() : in_(&bytes_) {
    // The reader sees a fault of its stream as the file's end; a dry
    // buffer must reach the caller instead.
    in_.exceptions(std::ios::badbit);
  }

  void Push(const val& piece) { bytes_.Push(piece); }
  void End() { bytes_.End(); }
  // Bytes to push before the next step: none once the source has ended.
  size_t Wanted() const {
    if (bytes_.ended() || bytes_.unread() >= SessionStepBytes) return 0;
    return SessionStepBytes - bytes_.unread();
  }

  // {viewport} once the header is read.
  val Start() {
    try {
      reader_.emplace(in_);
      val result = val::object();
      result.set("viewport", ViewportObject(reader_->viewport()));
      return result;
    } catch (const std::exception& e) {
      return ErrorResult(e.what());
    }
  }

  // {entry: {index, timestampUs, offset, bytes, neutral}}, or {} after the end
  // marker, once the file's end has been checked.
  val Next() {
    if (!reader_) return ErrorResult("the session has not been started");
    try {
      val result = val::object();
      if (!reader_->Next(record_)) return result;
      val entry = val::object();
      entry.set("index", record_.index);
      // Exact as a double: a session would need 285 years to pass 2^53 us.
      entry.set("timestampUs", static_cast<double>(record_.timestampUs));
      entry.set("offset", static_cast<double>(record_.offset));
      entry.set("bytes", ByteArray(record_.bytes.data(), record_.bytes.size()));
      entry.set("neutral", record_.neutral);
      result.set("entry", entry);
      return result;
    } catch (const std::exception& e) {
      return ErrorResult(e.what());
    }
  }

 private:
  SessionBytes bytes_;
  std::istream in_;
  std::optional<toolkit::SessionReader> reader_;
  toolkit::SessionRecord record_;
};

// frame: {version, pointCount, x[22], y[22], params[8]} as TrackerFrame
// holds them (points by position in the 22-point layout, parameters by
// storage index). api.js fills in the defaults.
val EncodeRecord(const val& frame) {
  try {
    toolkit::TrackerFrame f;
    f.version = frame["version"].as<uint32_t>();
    f.pointCount = frame["pointCount"].as<uint32_t>();
    const val x = frame["x"], y = frame["y"], params = frame["params"];
    for (uint32_t i = 0; i < MaxPointCount; ++i) {
      f.x[i] = x[i].as<float>();
      f.y[i] = y[i].as<float>();
    }
    for (uint32_t i = 0; i < TrackParamCount; ++i) {
      f.params[i] = params[i].as<float>();
    }
    const toolkit::EncodedRecord record = toolkit::EncodeRecord(f);
    val saturated = val::array();
    for (size_t i = 0; i < record.saturated.size(); ++i) {
      const toolkit::SaturatedField& field = record.saturated[i];
      static constexpr const char* KindNames[] = {"x", "y", "param"};
      static constexpr const char* ProblemNames[] = {"none", "above range",
                                                     "below range", "NaN"};
      val entry = val::object();
      entry.set("kind", std::string(KindNames[static_cast<int>(field.kind)]));
      entry.set("id", field.id);
      entry.set("value", field.value);
      entry.set("raw", field.raw);
      entry.set("problem",
                std::string(ProblemNames[static_cast<int>(field.problem)]));
      saturated.set(i, entry);
    }
    val result = val::object();
    result.set("bytes", ByteArray(record.bytes.data(), record.bytes.size()));
    result.set("saturated", saturated);
    return result;
  } catch (const std::exception& e) {
    return ErrorResult(e.what());
  }
}

// A record as the library's decoder reads it, in EncodeRecord's frame form,
// so that a decoded frame encodes back to the same points and parameters.
// {code} alone for a record the decoder refuses.
val DecodeRecord(const val& bytes) {
  const std::vector<uint8_t> data =
      emscripten::convertJSArrayToNumberVector<uint8_t>(bytes);
  FrameStore store{};
  const int32_t code = DecodePacket(
      store, data.data(), static_cast<uint32_t>(data.size()), ReferenceSlot);
  val result = val::object();
  result.set("code", code);
  if (code != 0) return result;
  float x[MaxPointCount] = {}, y[MaxPointCount] = {};
  for (uint32_t j = 0; j < store.pointCount; ++j) {
    const int position =
        FindPosition(PointLayout22, MaxPointCount, store.pointIds[j]);
    x[position] = store.coords[ReferenceSlot][2 * j];
    y[position] = store.coords[ReferenceSlot][2 * j + 1];
  }
  result.set("version", ReadU32Le(data.data() + VersionOffset));
  result.set("pointCount", store.pointCount);
  result.set("x", NumberArray(x));
  result.set("y", NumberArray(y));
  result.set("params", NumberArray(store.params[ReferenceSlot]));
  return result;
}

// The session `kxmap demo` plays, with each frame's segment name.
val DemoSession() {
  const std::vector<pipeline::DemoFrame> session = pipeline::MakeDemoSession();
  val records = val::array();
  for (size_t i = 0; i < session.size(); ++i) {
    const pipeline::DemoFrame& frame = session[i];
    val entry = val::object();
    entry.set("index", static_cast<uint32_t>(i));
    entry.set("timestampUs", static_cast<double>(frame.timestampUs));
    entry.set("segment", std::string(frame.segment));
    entry.set("bytes", ByteArray(frame.record.data(), frame.record.size()));
    records.set(i, entry);
  }
  val result = val::object();
  result.set("viewport", ViewportObject(pipeline::DemoViewport));
  result.set("records", records);
  return result;
}

val FrameObject(const toolkit::TrackerFrame& f) {
  val result = val::object();
  result.set("version", f.version);
  result.set("pointCount", f.pointCount);
  result.set("x", NumberArray(f.x));
  result.set("y", NumberArray(f.y));
  result.set("params", NumberArray(f.params));
  return result;
}

// One image's face mesh (a Float32Array of x, y, z per landmark, as the
// mesh model gives them) to a record by the faces layer's mesh adapter:
// {frame, bytes, viewport}, or {error} for a mesh it cannot use.
val AdaptMesh(const val& landmarks, int width, int height, float fov) {
  // The module runs on one thread, and nothing keeps the values past the
  // call.
  static std::vector<float> xyz;
  CopyNumbers(landmarks, xyz);
  try {
    const faces::ImageGeometry geometry =
        faces::GeometryFor(width, height, fov);
    const faces::MeshLandmarks mesh = faces::MeshFromNormalised(
        xyz.data(), static_cast<int>(xyz.size() / 3), width, height);
    const toolkit::TrackerFrame frame =
        faces::AdaptMesh(mesh, geometry, width, height);
    const toolkit::EncodedRecord record = toolkit::EncodeRecord(frame);
    val result = val::object();
    result.set("frame", FrameObject(frame));
    result.set("bytes", ByteArray(record.bytes.data(), record.bytes.size()));
    result.set("viewport", ViewportObject(geometry.viewport));
    return result;
  } catch (const std::exception& e) {
    return ErrorResult(e.what());
  }
}

// A whole session file from its viewport and records ({timestampUs,
// bytes, neutral}), by the toolkit's session writer: version 1 unless a
// record after the first is a neutral.
val WriteSession(const val& viewport, const val& records) {
  try {
    std::ostringstream out(std::ios::binary);
    toolkit::SessionWriter writer(out, ViewportFrom(viewport));
    const uint32_t count = records["length"].as<uint32_t>();
    for (uint32_t i = 0; i < count; ++i) {
      const val record = records[i];
      const std::vector<uint8_t> bytes =
          emscripten::convertJSArrayToNumberVector<uint8_t>(record["bytes"]);
      const val neutral = record["neutral"];
      writer.Append(static_cast<uint64_t>(record["timestampUs"].as<double>()),
                    bytes, !neutral.isUndefined() && neutral.as<bool>());
    }
    writer.Finish();
    const std::string data = out.str();
    val result = val::object();
    result.set("bytes", ByteArray(reinterpret_cast<const uint8_t*>(data.data()),
                                  data.size()));
    return result;
  } catch (const std::exception& e) {
    return ErrorResult(e.what());
  }
}

// The point layouts, the parameters' storage order, and where a record
// says where its point block is.
val RecordLayout() {
  val result = val::object();
  result.set("blockOffsetOffset", BlockOffsetOffset);
  result.set("points22", NumberArray(PointLayout22));
  result.set("points14", NumberArray(PointLayout14));
  result.set("params", NumberArray(TrackParamIds));
  return result;
}

// The toolkit's FrameShaper with the options `kxmap track` takes: options
// {smooth, holdMs, releaseMs}, each left out for track's default. A
// constructor cannot hand back {error}, so a refused option leaves the
// shaper empty and error() says why.
class Shaper {
 public:
  explicit Shaper(const val& options) {
    try {
      toolkit::ShapeSettings settings;
      if (!options["smooth"].isUndefined())
        settings.smooth = options["smooth"].as<std::string>();
      if (!options["holdMs"].isUndefined())
        settings.holdMs = options["holdMs"].as<double>();
      if (!options["releaseMs"].isUndefined())
        settings.releaseMs = options["releaseMs"].as<double>();
      shaper_.emplace(
          toolkit::ShapingOptions(settings, toolkit::AvatarRole::Track));
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  std::string error() const { return error_; }

  // The mapper has started (again) on a neutral record, for which it gave
  // `pose` ({x, y, z, pitch, yaw, roll}; null where it refused the
  // record): FrameShaper::Start.
  void Start(const val& pose) {
    if (!shaper_) return;
    if (pose.isNull() || pose.isUndefined()) {
      shaper_->Start(nullptr);
      return;
    }
    float values[toolkit::PoseValueCount];
    for (size_t k = 0; k < toolkit::PoseValueCount; ++k) {
      values[k] = pose[toolkit::PoseColumns[k]].as<float>();
    }
    const KX_HeadPose neutral = toolkit::PoseFromValues(values);
    shaper_->Start(&neutral);
  }

  // values: the 18 weights, then the pose in KX_HeadPose's order, read only
  // when `live`. The shaped values in the same order, as a Float32Array.
  val Shape(double timestampUs, bool live, const val& values) {
    std::vector<float>& in = values_;
    CopyNumbers(values, in);
    if (!shaper_) return ErrorResult("the shaper was refused: " + error_);
    if (!IsWholeCount(timestampUs)) {
      return ErrorResult(
          NotWholeCount("timestampUs", "microseconds", timestampUs));
    }
    if (in.size() != ValueCount) {
      return ErrorResult("expected " + std::to_string(ValueCount) +
                         " values, got " + std::to_string(in.size()));
    }
    const toolkit::FrameShaper::Values shaped =
        shaper_->Shape(static_cast<uint64_t>(timestampUs), live, in.data(),
                       toolkit::PoseFromValues(in.data() + KX_CHANNEL_COUNT));
    float out[ValueCount];
    std::copy(shaped.weights, shaped.weights + KX_CHANNEL_COUNT, out);
    const auto shapedPose = toolkit::PoseValues(shaped.pose);
    std::copy(shapedPose.begin(), shapedPose.end(), out + KX_CHANNEL_COUNT);
    return val(emscripten::typed_memory_view(ValueCount, out))
        .call<val>("slice");
  }

 private:
  static constexpr size_t ValueCount =
      KX_CHANNEL_COUNT + toolkit::PoseValueCount;
  std::optional<toolkit::FrameShaper> shaper_;
  std::string error_;
  // The frame's values, refilled by each call.
  std::vector<float> values_;
};

// The viewport that Start gets for images of this size and the vertical
// field of view, as adaptMesh's records are measured in it; {error} for an
// empty image.
val ViewportFor(int width, int height, float fov) {
  try {
    return ViewportObject(faces::GeometryFor(width, height, fov).viewport);
  } catch (const std::exception& e) {
    return ErrorResult(e.what());
  }
}

// The tools' one mapper loop (pipeline::MapperDriver) for a run of frames,
// as kxmap track drives it: the first frame with a face starts the mapper,
// and so does the next one after Restart; every other frame with a face
// updates it, and a frame without one is lost, the mapper not fed.
class Pipeline {
 public:
  explicit Pipeline(const val& viewport) {
    driver_.Begin(ViewportFrom(viewport));
  }

  void Restart() { startNext_ = true; }

  // record: the frame's record (a Uint8Array), or null for a frame without
  // a face. {frame, timestampUs, code, started, weights: Float32Array(18),
  // pose}; {error} for a frame number or time that is not a whole count.
  val Feed(double frame, double timestampUs, const val& record) {
    if (!IsWholeCount(frame))
      return ErrorResult(NotWholeCount("frame", "numbers", frame));
    if (!IsWholeCount(timestampUs)) {
      return ErrorResult(
          NotWholeCount("timestampUs", "microseconds", timestampUs));
    }
    const auto index = static_cast<uint64_t>(frame);
    const auto t = static_cast<uint64_t>(timestampUs);
    bool started = false;
    const FrameResult* result;
    if (record.isNull() || record.isUndefined()) {
      result = &driver_.Lost(index, t);
    } else {
      CopyNumbers(record, record_);
      if (startNext_) {
        driver_.Start(t, record_);
        result = &driver_.Started(index, t);
        startNext_ = false;
        started = true;
      } else {
        result = &driver_.Update(index, t, record_);
      }
    }
    val out = val::object();
    out.set("frame", static_cast<double>(result->frame));
    out.set("timestampUs", static_cast<double>(result->timestampUs));
    out.set("code", result->code);
    out.set("started", started);
    out.set("weights", val(emscripten::typed_memory_view(KX_CHANNEL_COUNT,
                                                         result->weights))
                           .call<val>("slice"));
    out.set("pose", PoseObject(result->pose));
    return out;
  }

  // {frames, lost, refused}: the frames fed, those without a face, and
  // those the mapper refused.
  val Counts() const {
    val out = val::object();
    out.set("frames", static_cast<double>(driver_.frameCount()));
    out.set("lost", static_cast<double>(driver_.lostCount()));
    out.set("refused", static_cast<double>(driver_.refusedCount()));
    return out;
  }

 private:
  pipeline::MapperDriver driver_;
  bool startNext_ = true;
  // The frame's record, refilled by each call.
  std::vector<uint8_t> record_;
};

// The camera view's run (pipeline::LiveStarts): each frame's face mesh
// adapted to a record, the mapper started on the median of a neutral
// window of half a second of frames with a face (DefaultNeutralFrames at
// the source's frame rate), and again on a new window after restart(), or
// where a cut in the picture (faces::ShotCutDetector on the frame's grey
// thumbnail) or a long loss is followed by a face the judge does not take
// for the calibrated one. options: {width, height, fov, framesPerSecond,
// cutThreshold}.
class CameraRun {
 public:
  explicit CameraRun(const val& options)
      : width_(options["width"].as<int>()),
        height_(options["height"].as<int>()),
        fov_(options["fov"].as<float>()),
        geometry_(faces::GeometryFor(width_, height_, fov_)),
        live_(geometry_.viewport,
              pipeline::DefaultNeutralFrames(
                  options["framesPerSecond"].as<double>()),
              // A face lost for longer than the outputs hold it is judged
              // when found again, as kxmap track judges it.
              toolkit::ShaperOptions{}.holdUs),
        cuts_(CutDetector(options["cutThreshold"], error_)) {}

  // Why the run was refused (a cut threshold out of range); empty if not.
  std::string error() const { return error_; }

  val Viewport() const { return ViewportObject(geometry_.viewport); }
  uint32_t NeutralFrames() const { return live_.neutralFrames(); }
  static int ThumbnailSide() { return faces::ShotThumbnailSide; }
  void Restart() { live_.Restart(); }

  // The next frame's grey thumbnail (ShotThumbnailSide bytes square, row
  // by row), before its face is searched: {cut, cutScore}, whether a new
  // shot starts there (then the face is searched afresh, and the next
  // Offer is a change) and its score against the frame before. {error}
  // for a thumbnail of another size.
  val Shot(const val& thumbnail) {
    CopyNumbers(thumbnail, thumbnail_);
    constexpr size_t ThumbnailBytes =
        size_t{faces::ShotThumbnailSide} * faces::ShotThumbnailSide;
    if (thumbnail_.size() != ThumbnailBytes) {
      return ErrorResult("a thumbnail holds " + std::to_string(ThumbnailBytes) +
                         " bytes, not " + std::to_string(thumbnail_.size()));
    }
    // The first frame starts a shot with nothing before it: no cut.
    const bool first = !seenFrame_;
    seenFrame_ = true;
    cut_ = cuts_.Offer({thumbnail_.data(), faces::ShotThumbnailSide,
                        faces::ShotThumbnailSide}) &&
           !first;
    val out = val::object();
    out.set("cut", cut_);
    out.set("cutScore", cuts_.lastScore());
    return out;
  }

  // mesh: the frame's landmarks (a Float32Array of x, y, z, as adaptMesh
  // takes them), or null without a face. {record, waiting, judging,
  // windowFrames, starts: [{timestampUs, record, code, pose, window}],
  // frames: [{frame, timestampUs, code, weights, pose, record}]}: the
  // frame's record (null without a face), whether frames wait (for the
  // neutral window, or while the judge reads them), the window's frames
  // with a face so far, and what this frame hands on
  // (LiveStarts::Offer; a change where Shot saw a cut). {error} for a
  // frame number or time that is not a whole count, or a mesh that the
  // adapter cannot use (the frame is then not offered).
  val Offer(double frame, double timestampUs, const val& mesh) {
    if (!error_.empty()) return ErrorResult("the run was refused: " + error_);
    if (!IsWholeCount(frame))
      return ErrorResult(NotWholeCount("frame", "numbers", frame));
    if (!IsWholeCount(timestampUs)) {
      return ErrorResult(
          NotWholeCount("timestampUs", "microseconds", timestampUs));
    }
    std::optional<toolkit::TrackerFrame> face;
    if (!mesh.isNull() && !mesh.isUndefined()) {
      CopyNumbers(mesh, xyz_);
      try {
        face =
            faces::AdaptMesh(faces::MeshFromNormalised(
                                 xyz_.data(), static_cast<int>(xyz_.size() / 3),
                                 width_, height_),
                             geometry_, width_, height_);
      } catch (const std::exception& e) {
        return ErrorResult(e.what());
      }
    }
    const auto& handed = live_.Offer(static_cast<uint64_t>(frame),
                                     static_cast<uint64_t>(timestampUs),
                                     face ? &*face : nullptr, cut_);
    cut_ = false;
    val out = val::object();
    if (face) {
      const std::vector<uint8_t>& record = live_.offeredRecord().bytes;
      out.set("record", ByteArray(record.data(), record.size()));
    } else {
      out.set("record", val::null());
    }
    out.set("waiting", live_.waiting());
    out.set("judging", live_.judging());
    out.set("windowFrames", live_.windowFrames());
    val starts = val::array();
    for (size_t i = 0; i < live_.starts().size(); ++i) {
      const pipeline::LiveStarts::Start& s = live_.starts()[i];
      val start = val::object();
      start.set("timestampUs", static_cast<double>(s.timestampUs));
      start.set("record", ByteArray(s.record.data(), s.record.size()));
      start.set("code", s.code);
      start.set("pose", s.pose ? PoseObject(*s.pose) : val::null());
      val window = val::array();
      for (size_t k = 0; k < s.window.size(); ++k)
        window.set(k, static_cast<double>(s.window[k]));
      start.set("window", window);
      starts.set(i, start);
    }
    out.set("starts", starts);
    val frames = val::array();
    for (size_t i = 0; i < handed.size(); ++i) {
      const pipeline::LiveStarts::Frame& f = handed[i];
      val entry = val::object();
      entry.set("frame", static_cast<double>(f.frame));
      entry.set("timestampUs", static_cast<double>(f.timestampUs));
      entry.set("code", f.code);
      entry.set("weights", val(emscripten::typed_memory_view(f.weights.size(),
                                                             f.weights.data()))
                               .call<val>("slice"));
      entry.set("pose", PoseObject(f.pose));
      entry.set("record", f.record.empty()
                              ? val::null()
                              : ByteArray(f.record.data(), f.record.size()));
      frames.set(i, entry);
    }
    out.set("frames", frames);
    return out;
  }

 private:
  int width_;
  int height_;
  float fov_;
  faces::ImageGeometry geometry_;
  // The detector of `threshold` (undefined: the default); a threshold it
  // refuses leaves `error` its reason and the default detector.
  static faces::ShotCutDetector CutDetector(const val& threshold,
                                            std::string& error) {
    if (threshold.isUndefined()) return faces::ShotCutDetector();
    try {
      return faces::ShotCutDetector(threshold.as<double>());
    } catch (const std::exception& e) {
      error = e.what();
      return faces::ShotCutDetector();
    }
  }

  std::string error_;
  pipeline::LiveStarts live_;
  faces::ShotCutDetector cuts_;
  bool seenFrame_ = false;
  bool cut_ = false;  // Shot's, for the next Offer
  // The frame's landmarks and thumbnail, refilled by each call.
  std::vector<float> xyz_;
  std::vector<uint8_t> thumbnail_;
};

// kxmap's CSV of the rows [{frame, timestampUs, code, weights, pose}], by
// the outputs' CSV writer: the header, then a line per row, every float in
// the shortest text that reads back. api.js checks the rows' fields.
val CsvText(const val& rows) {
  try {
    std::ostringstream out;
    {
      const toolkit::Mapper channels;
      outputs::CsvFrameWriter writer(out, channels->GetChannelNames());
      std::vector<float> weights;
      const uint32_t count = rows["length"].as<uint32_t>();
      for (uint32_t i = 0; i < count; ++i) {
        const val row = rows[i];
        const double frame = row["frame"].as<double>();
        const double timestampUs = row["timestampUs"].as<double>();
        if (!IsWholeCount(frame)) {
          return ErrorResult("row " + std::to_string(i) + ": " +
                             NotWholeCount("frame", "numbers", frame));
        }
        if (!IsWholeCount(timestampUs)) {
          return ErrorResult(
              "row " + std::to_string(i) + ": " +
              NotWholeCount("timestampUs", "microseconds", timestampUs));
        }
        CopyNumbers(row["weights"], weights);
        if (weights.size() != KX_CHANNEL_COUNT) {
          return ErrorResult("row " + std::to_string(i) + ": expected " +
                             std::to_string(KX_CHANNEL_COUNT) +
                             " weights, got " + std::to_string(weights.size()));
        }
        float pose[toolkit::PoseValueCount];
        for (size_t k = 0; k < toolkit::PoseValueCount; ++k) {
          pose[k] = row["pose"][toolkit::PoseColumns[k]].as<float>();
        }
        FrameResult result;
        result.frame = static_cast<uint64_t>(frame);
        result.timestampUs = static_cast<uint64_t>(timestampUs);
        result.code = row["code"].as<int32_t>();
        result.weights = weights.data();
        result.pose = toolkit::PoseFromValues(pose);
        writer.Write(result);
      }
      writer.Flush();
    }
    return val(out.str());
  } catch (const std::exception& e) {
    return ErrorResult(e.what());
  }
}

// The smoothing presets' names, from least to most smoothing.
val SmoothPresetNames() {
  val names = val::array();
  for (size_t i = 0; i < toolkit::SmoothPresetCount; ++i) {
    names.set(i, std::string(toolkit::SmoothPresets[i].name));
  }
  return names;
}

// A name map, read by the toolkit's own rules: a built-in by its name, or a
// map file's text. A map that cannot be used leaves error() its MapError.
class NameMapper {
 public:
  explicit NameMapper(const val& options) {
    try {
      if (!options["builtin"].isUndefined()) {
        const auto name = options["builtin"].as<std::string>();
        if (!toolkit::IsBuiltinMapName(name)) {
          throw toolkit::MapError("no built-in map '" + name + "' (" +
                                  toolkit::BuiltinMapNames() + ")");
        }
        map_.emplace(toolkit::LoadNameMap(name));
      } else {
        toolkit::Mapper mapper;
        map_.emplace(toolkit::NameMap::Parse(
            options["json"].as<std::string>(),
            options["source"].as<std::string>(), mapper->GetChannelNames(),
            KX_CHANNEL_COUNT));
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  std::string error() const { return error_; }

  std::string Name() const { return map_ ? map_->name() : std::string(); }

  val Targets() const {
    val names = val::array();
    if (!map_) return names;
    for (size_t i = 0; i < map_->targets().size(); ++i) {
      names.set(i, map_->targets()[i].name);
    }
    return names;
  }

  // The 18 weights in, one value per target out (a Float32Array).
  val Apply(const val& weights) {
    CopyNumbers(weights, in_);
    if (!map_) return ErrorResult("the map was refused: " + error_);
    if (in_.size() != KX_CHANNEL_COUNT) {
      return ErrorResult("expected " + std::to_string(KX_CHANNEL_COUNT) +
                         " weights, got " + std::to_string(in_.size()));
    }
    out_.resize(map_->targets().size());
    map_->Apply(in_.data(), out_.data());
    return val(emscripten::typed_memory_view(out_.size(), out_.data()))
        .call<val>("slice");
  }

 private:
  std::optional<toolkit::NameMap> map_;
  std::string error_;
  std::vector<float> in_;
  std::vector<float> out_;
};

val BuiltinMapNameList() {
  val names = val::array();
  std::string all = toolkit::BuiltinMapNames();
  size_t i = 0, at = 0;
  while (at <= all.size()) {
    const size_t comma = all.find(", ", at);
    const size_t end = comma == std::string::npos ? all.size() : comma;
    names.set(i++, all.substr(at, end - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  return names;
}

// The head rotation the VMC stream sends for a pose's angles, as [x, y, z,
// w] in its left-handed, y-up frame with the avatar facing +z: the page's
// 3D view turns its head bone by the same quaternion.
val HeadQuaternionOf(float pitch, float yaw, float roll) {
  KX_HeadPose pose{};
  pose.pitch = pitch;
  pose.yaw = yaw;
  pose.roll = roll;
  const std::array<float, 4> q = outputs::HeadQuaternion(pose);
  val out = val::array();
  for (size_t k = 0; k < q.size(); ++k) out.set(k, q[k]);
  return out;
}

}  // namespace

EMSCRIPTEN_BINDINGS(kxmapper) {
  emscripten::function("headQuaternion", &HeadQuaternionOf);
  emscripten::function("encodeRecord", &EncodeRecord);
  emscripten::function("decodeRecord", &DecodeRecord);
  emscripten::function("demoSession", &DemoSession);
  emscripten::function("recordLayout", &RecordLayout);
  emscripten::function("adaptMesh", &AdaptMesh);
  emscripten::function("writeSession", &WriteSession);
  emscripten::function("smoothPresets", &SmoothPresetNames);
  emscripten::function("viewportFor", &ViewportFor);
  emscripten::function("csvText", &CsvText);
  emscripten::class_<Pipeline>("Pipeline")
      .constructor<const val&>()
      .function("restart", &Pipeline::Restart)
      .function("feed", &Pipeline::Feed)
      .function("counts", &Pipeline::Counts);
  emscripten::class_<CameraRun>("CameraRun")
      .constructor<const val&>()
      .function("error", &CameraRun::error)
      .function("viewport", &CameraRun::Viewport)
      .function("neutralFrames", &CameraRun::NeutralFrames)
      .class_function("thumbnailSide", &CameraRun::ThumbnailSide)
      .function("restart", &CameraRun::Restart)
      .function("shot", &CameraRun::Shot)
      .function("offer", &CameraRun::Offer);
  emscripten::function("builtinMaps", &BuiltinMapNameList);
  emscripten::class_<NameMapper>("NameMap")
      .constructor<const val&>()
      .function("error", &NameMapper::error)
      .function("name", &NameMapper::Name)
      .function("targets", &NameMapper::Targets)
      .function("apply", &NameMapper::Apply);
  emscripten::class_<SessionStream>("SessionStream")
      .constructor<>()
      .function("push", &SessionStream::Push)
      .function("end", &SessionStream::End)
      .function("wanted", &SessionStream::Wanted)
      .function("start", &SessionStream::Start)
      .function("next", &SessionStream::Next);
  emscripten::class_<Shaper>("Shaper")
      .constructor<const val&>()
      .function("error", &Shaper::error)
      .function("start", &Shaper::Start)
      .function("shape", &Shaper::Shape);
}

}  // namespace kx::web
