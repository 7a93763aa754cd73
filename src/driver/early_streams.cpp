#include "driver/early_streams.h"

#include <system_error>
#include <utility>

#include "seam/driver_seam.h"

EarlyStreams::EarlyStreams(const mongoc_uri_t* uri, mongoc_client_t* tlsClient, Connect connect)
    : connect_(std::move(connect)), uri_(mongoc_uri_copy(uri)), tlsClient_(tlsClient) {
  const mongoc_host_list_t* seeds = mongoc_uri_get_hosts(uri_.get());
  if (seeds == nullptr || mongoc_uri_get_srv_hostname(uri_.get()) != nullptr) return;
  for (const mongoc_host_list_t* seed = seeds; seed != nullptr && openings_.size() < kMaxSeeds;
       seed = seed->next) {
    auto opening = std::make_unique<Opening>();
    opening->host = *seed;
    opening->host.next = nullptr;
    if (!openings_.empty()) opening->after = kStagger;
    try {
      opening->thread = std::thread{&EarlyStreams::open, this, std::ref(*opening)};
    } catch (const std::system_error&) {
      break;  // No thread to spare: the driver connects to the rest itself.
    }
    openings_.push_back(std::move(opening));
  }
}

EarlyStreams::~EarlyStreams() {
  {
    const std::lock_guard lock{mutex_};
    ending_ = true;
  }
  changed_.notify_all();
  for (const auto& opening : openings_) {
    opening->thread.join();
    if (opening->stream != nullptr) mongoc_stream_destroy(opening->stream);
  }
}

void EarlyStreams::open(Opening& opening) {
  {
    std::unique_lock lock{mutex_};
    const auto dropped = [&] { return ending_ || asked_ || opening.taken; };
    if (opening.after.count() > 0) changed_.wait_for(lock, opening.after, dropped);
    if (dropped()) {
      opening.done = true;
      return;
    }
    opening.begun = true;
  }
  // The driver's connect only reads the client's TLS settings, so the
  // threads may share it.
  mongoc_stream_t* stream = connect_(uri_.get(), &opening.host, tlsClient_);
  const std::lock_guard lock{mutex_};
  opening.stream = stream;
  opening.done = true;
  changed_.notify_all();
}

mongoc_stream_t* EarlyStreams::take(const mongoc_host_list_t& host) {
  std::unique_lock lock{mutex_};
  asked_ = true;
  for (const auto& opening : openings_) {
    if (opening->taken || !seam::sameHost(opening->host.host_and_port, host.host_and_port))
      continue;
    opening->taken = true;
    if (!opening->begun) break;
    changed_.wait(lock, [&] { return opening->done; });
    return std::exchange(opening->stream, nullptr);
  }
  changed_.notify_all();  // What has not begun is dropped.
  return nullptr;
}
