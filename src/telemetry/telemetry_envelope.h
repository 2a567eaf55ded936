// The envelope of an event record: each record travels alone in a message of one
// event, stamped with the time in whole seconds, packed under its type URL.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>

#include "telemetrics_message.pb.h"

// The current time in whole seconds since the Unix epoch (no nanos on the wire).
google::protobuf::Timestamp currentTimestamp();

// Replaces out's events with one event at time holding record.
void wrapRecord(const google::protobuf::Message& record, const google::protobuf::Timestamp& time,
                rirevezora::telemetrics::TelemetricsMessage* out);
