/*
 * Builds the message that carries one record; the caller supplies the time, so wrapRecord never
 * reads the clock.
 */
#include "telemetry/telemetry_envelope.h"

#include <google/protobuf/util/time_util.h>

google::protobuf::Timestamp currentTimestamp() {
  google::protobuf::Timestamp now = google::protobuf::util::TimeUtil::GetCurrentTime();
  // Cuts the fraction off without rounding: 300.9 s becomes 300 s.
  now.set_nanos(0);
  return now;
}

void wrapRecord(const google::protobuf::Message& record, const google::protobuf::Timestamp& time,
                rirevezora::telemetrics::TelemetricsMessage* out) {
  out->clear_events();
  rirevezora::telemetrics::Event* event = out->add_events();
  *event->mutable_timestamp() = time;
  // PackFrom serialises the record here, so later changes to it do not reach the message.
  event->mutable_details()->PackFrom(record);
}
