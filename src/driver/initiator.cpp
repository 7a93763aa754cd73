#include "driver/initiator.h"

#include "core/deadline.h"
#include "driver/connect.h"
#include "driver/deadline_stream.h"
#include "driver/early_streams.h"
#include "driver/observer.h"
#include "seam/driver_seam.h"

DeadlineInitiator::DeadlineInitiator(mongoc_client_pool_t* pool, mongoc_client_t* tlsClient,
                                     const Deadline& deadline, EarlyStreams* early,
                                     Observer& observer)
    : tlsClient_(tlsClient),
      deadline_(deadline),
      early_(early),
      observer_(observer),
      commandsThread_(std::this_thread::get_id()) {
  seam::setPoolInitiator(pool, &DeadlineInitiator::initiate, this);
}

mongoc_stream_t* DeadlineInitiator::initiate(const mongoc_uri_t* uri,
                                             const mongoc_host_list_t* host, void* self,
                                             bson_error_t* error) {
  auto& initiator = *static_cast<DeadlineInitiator*>(self);
  const bool commands = seam::forCommands(initiator.commandsThread_);
  mongoc_stream_t* base = nullptr;
  if (commands && initiator.early_ != nullptr && !initiator.deadline_.expired()) {
    base = initiator.early_->take(*host);
  }
  if (base == nullptr) {
    base = connectWithin(initiator.deadline_, uri, host, initiator.tlsClient_, initiator.observer_,
                         error);
  }
  if (base == nullptr) return nullptr;
  Observer::Host& seen = initiator.observer_.host(host->host_and_port);
  const StreamWitness witness{&initiator.observer_, &seen,
                              initiator.observer_.opened(seen, commands), !mongoc_uri_get_tls(uri),
                              commands};
  return newDeadlineStream(base, initiator.deadline_, &initiator.sendOnly_, witness);
}
