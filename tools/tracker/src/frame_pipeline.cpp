#include "kx_tracker/frame_pipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "kx_tracker/shot_score.h"

namespace kx::tracker {
namespace {

size_t Bytes(const cv::Mat& image) { return image.total() * image.elemSize(); }

class BackgroundSource : public FrameSource {
 public:
  explicit BackgroundSource(std::unique_ptr<FrameSource> source)
      : FrameSource(source->name()),
        source_(std::move(source)),
        live_(source_->isLive()),
        capacity_(live_ ? CameraQueueFrames : FileQueueFrames),
        reader_([this] { Read(); }) {}

  ~BackgroundSource() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  bool Next(cv::Mat& frame) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
    if (queue_.empty()) {
      for (std::string& notice : std::exchange(endNotices_, {}))
        Notice(std::move(notice));
      if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
      return false;
    }
    queuedBytes_ -= Bytes(queue_.front().image);
    frame = std::move(queue_.front().image);
    grabbed_ = queue_.front().grabbed;
    shotChange_ = queue_.front().shotChange;
    for (std::string& notice : queue_.front().notices)
      Notice(std::move(notice));
    queue_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  uint64_t frameCount() const override { return source_->frameCount(); }
  double framesPerSecond() const override { return source_->framesPerSecond(); }
  bool isLive() const override { return live_; }
  bool consecutive() const override { return source_->consecutive(); }
  Clock::time_point grabbedAt() const override { return grabbed_; }
  uint64_t dropped() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }
  std::string description() const override { return source_->description(); }
  uint64_t skipped() const override { return source_->skipped(); }
  uint64_t endedShortOf() const override { return source_->endedShortOf(); }
  bool scoresShots() const override { return true; }
  std::optional<double> shotChange() const override { return shotChange_; }
  std::unique_ptr<FrameSource> Reopen() const override {
    return source_->Reopen();
  }

 private:
  struct Grabbed {
    cv::Mat image;
    Clock::time_point grabbed;
    std::vector<std::string> notices;  // the source's, as of this frame
    std::optional<double> shotChange;
  };

  void Read() {
    try {
      for (;;) {
        {
          // A file's reader waits for room; a camera's never does, since the
          // camera goes on producing frames whether read or not.
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] {
            return stopping_ || live_ ||
                   (queue_.size() < capacity_ &&
                    (queue_.empty() || queuedBytes_ < FileQueueBytes));
          });
          if (stopping_) break;
        }
        Grabbed frame;
        if (!source_->Next(frame.image)) break;
        frame.grabbed = source_->grabbedAt();
        frame.notices = source_->TakeNotices();
        // Scored here, on the reading thread, against the frame read before
        // it, whether or not that one is dropped.
        frame.shotChange = shots_.Score(frame.image);
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_) break;
          while (queue_.size() >= capacity_) {
            // A cut in a dropped frame is a cut before the next one given.
            const std::optional<double> lost = queue_.front().shotChange;
            std::optional<double>& next =
                queue_.size() > 1 ? queue_[1].shotChange : frame.shotChange;
            if (lost && (!next || *lost > *next)) next = lost;
            queuedBytes_ -= Bytes(queue_.front().image);
            queue_.pop_front();
            ++dropped_;
          }
          queuedBytes_ += Bytes(frame.image);
          queue_.push_back(std::move(frame));
        }
        changed_.notify_all();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      endNotices_ = source_->TakeNotices();
      ended_ = true;
    }
    changed_.notify_all();
  }

  const std::unique_ptr<FrameSource> source_;
  const bool live_;
  const size_t capacity_;
  Clock::time_point grabbed_;         // of the frame Next gave last
  std::optional<double> shotChange_;  // likewise
  ShotScorer shots_;                  // the reading thread's own

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Grabbed> queue_;
  size_t queuedBytes_ = 0;  // the pixels of the frames in queue_
  bool stopping_ = false;
  bool ended_ = false;
  uint64_t dropped_ = 0;
  std::exception_ptr error_;
  std::vector<std::string> endNotices_;  // the source's after its last frame
  // Last: it starts reading once everything above is in place.
  std::thread reader_;
};

}  // namespace

std::unique_ptr<FrameSource> ReadInBackground(
    std::unique_ptr<FrameSource> source) {
  return std::make_unique<BackgroundSource>(std::move(source));
}

}  // namespace kx::tracker
