// The event section of each measurement type in the text beacon.
#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_date.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"

namespace qvx {

using platform::Date;

// Writes one measurement into the text beacon as runs of key-value pairs joined by '&'.
// appendEventMessage emits the type and forward flag, then usually a name and the thread id, then
// the pairs particular to the type; createEventMessage does the same into a new string.
// SectionWriter holds the sequences that several types share, and its times are differences, not
// absolute dates. The forward flag comes from shouldForwardToStelkFor, where a new event type must
// be listed or it is logged and not forwarded.
bool QVXMessageBuilder::shouldForwardToStelkFor(int64_t eventType) {
  switch (eventType) {
    case QVXEventTypeManualAction:
    case QVXEventTypeAutoAction:
    case QVXEventTypeNamed:
    case QVXEventTypeReportValueString:
    case QVXEventTypeReportValueInt:
    case QVXEventTypeReportValueDouble:
    case QVXEventTypeEndSession:
    case QVXEventTypeAppStart:
    case QVXEventTypeDisplay:
    case QVXEventTypeRedisplay:
    case QVXEventTypeWebRequest:
    case QVXEventTypeErrorInt:
    case QVXEventTypeErrorException:
    case QVXEventTypeErrorNSError:
    case QVXEventTypeCrash:
    case QVXEventTypeIdentifyUser:
    case QVXEventTypeRageTap:
    case QVXEventTypeEvent:
      return true;
    // Named separately from the default, although both answer false, so that self-monitoring does
    // not log a warning for each message.
    case QVXEventTypeSelfMonitoring:
      return false;
    default:
      QVXLog(Warning, communication, "Unhandled forward event type: %ld",
             static_cast<long>(eventType));
      return false;
  }
}

namespace {

// The pairs of run C that several types share.
struct SectionWriter {
  // The measurement and the run are held by reference, so a writer must not outlive either. Its
  // pairs go into the same run that the caller writes to directly, and the order of calls is the
  // order of the pairs.
  const QVXMeasurement& m;
  std::optional<Date> reference;
  std::optional<Date> start;
  QVXBeaconRun& run;

  // Only actions and displays ask for "ca"; the other types that call this write just the
  // enclosing tag.
  void tags(bool withCurrent) {
    if (withCurrent) run.number("ca", m.currentTag());
    run.number("pa", m.enclosingTag());
  }
  void s(std::string_view key, uint32_t sequence) { run.unsignedNumber(key, sequence); }
  // t0 from the reference time to `to`; t1..t3 from the start to `to`.
  void t0(const std::optional<Date>& to) {
    run.text("t0", QVXMillisecondsBetweenDatesString(reference, to));
  }
  void t(std::string_view key, const std::optional<Date>& to) {
    run.text(key, QVXMillisecondsBetweenDatesString(start, to));
  }
  // pa, s0 and t0 from the reference to lifecycleTime0.
  void valueHead() {
    // Values, errors and crashes take their moment from lifecycleTime0, not from the start
    // timestamp that actions use.
    tags(false);
    s("s0", m.lifecycleSequence0());
    t0(m.lifecycleTime0());
  }
  void action() {
    // With the reference at 1000 ms, the start at 1250 and the stop at 1400, t0 is 250 and t1 is
    // 150: the offset of the action, then its duration.
    tags(true);
    s("s0", m.lifecycleSequence0());
    t0(start);
    s("s1", m.lifecycleSequence1());
    t("t1", m.stopTimestamp());
  }
};

std::string stampedPayload(const std::optional<std::string>& payload) {
  // An absent payload becomes empty text, so "pl" is still passed to the run.
  if (!payload) return std::string();
  // Read once per payload, so every placeholder in it gets the same time. Building the message
  // again later gives a later time.
  const int64_t now = qvx_nanosecondsSince1970(QVXCore::retainedTimeline()->agentTime());
  return QVXEventUtils::stringByReplacing(kQVXEventValueQVSentTimestampPlaceholder,
                                          std::to_string(now), *payload);
}

}  // namespace

std::string createEventMessage(const QVXMeasurement& m, const QVXSessionInfo& session) {
  std::string out;
  // Merely a starting capacity; longer messages grow the string as usual.
  out.reserve(160);
  appendEventMessage(out, m, session);
  return out;
}

void appendEventMessage(std::string& out, const QVXMeasurement& m, const QVXSessionInfo& session) {
  const int64_t type = m.eventType();
  {
    // Each of the first two runs lives in its own block and is destroyed before the '&' that
    // follows is appended to the same string.
    QVXBeaconRun runA(out);
    runA.number("et", type);
    runA.number("fw", QVXMessageBuilder::shouldForwardToStelkFor(type) ? 1 : 0);
  }
  out += '&';

  auto reference = m.referenceTimestamp();
  // A measurement without a reference time of its own is placed relative to the start of the
  // session.
  if (!reference) reference = session.startedTimestamp();
  const auto start = m.startTimestamp();
  {
    QVXBeaconRun runB(out);
    SectionWriter head{m, reference, start, runB};
    switch (type) {
      // An end of session puts its few pairs into this second run and returns, so it has neither
      // the second '&' nor a third run.
      case QVXEventTypeEndSession:
        runB.number("it", m.threadId());
        head.tags(false);
        head.s("s0", m.lifecycleSequence0());
        head.t0(start);
        return;
      case QVXEventTypeWebRequest:
        // Web requests report their domain under "na", where the types in the default branch put
        // the measurement's name.
        runB.text("na", m.domainName());
        runB.number("it", m.threadId());
        break;
      // No "na" is written for this type; apart from the thread id, its content is the payload in
      // the third run.
      case QVXEventTypeEvent:
        runB.number("it", m.threadId());
        break;
      default:
        runB.text("na", m.name());
        runB.number("it", m.threadId());
        break;
    }
  }
  out += '&';

  QVXBeaconRun runC(out);
  SectionWriter w{m, reference, start, runC};
  switch (type) {
    case QVXEventTypeAutoAction:
      // "mo", then "&" and the pairs of a manual action.
      runC.number("mo", m.modifiedName() ? 1 : 0);
      w.action();
      break;
    case QVXEventTypeManualAction:
    case QVXEventTypeAppStart:
      w.action();
      break;
    // These types mark a single moment, so there is no s1 or t1.
    case QVXEventTypeNamed:
    case QVXEventTypeIdentifyUser:
      w.tags(false);
      w.s("s0", m.lifecycleSequence0());
      w.t0(start);
      break;
    case QVXEventTypeReportValueString:
      // The three value types differ only in how "vl" is written: as text, integer or real.
      w.valueHead();
      runC.text("vl", m.customValueString());
      break;
    case QVXEventTypeReportValueInt:
      w.valueHead();
      runC.number("vl", m.customValue());
      break;
    case QVXEventTypeReportValueDouble:
      w.valueHead();
      runC.real("vl", m.customValueDouble());
      break;
    case QVXEventTypeDisplay:
    case QVXEventTypeRedisplay:
      // A redisplay has no second step.
      w.tags(true);
      w.s("s0", m.lifecycleSequence0());
      w.t0(start);
      // Leaving out s1 and t1 does not renumber the later steps, so s2 and s3 mean the same for
      // both types.
      if (type == QVXEventTypeDisplay) {
        w.s("s1", m.lifecycleSequence1());
        w.t("t1", m.lifecycleTime1());
      }
      w.s("s2", m.lifecycleSequence2());
      // Each step is measured from the start, not from the step before: a start at 1000 ms with
      // steps at 1300 and 1450 gives t2 = 300 and t3 = 450.
      w.t("t2", m.lifecycleTime2());
      w.s("s3", m.lifecycleSequence3());
      w.t("t3", m.lifecycleTime3());
      break;
    case QVXEventTypeWebRequest:
      w.tags(false);
      w.s("s0", m.lifecycleSequence0());
      w.t0(start);
      w.s("s1", m.lifecycleSequence1());
      w.t("t1", m.stopTimestamp());
      runC.text("rc", m.customValueString());
      runC.number("bs", m.bytesSent());
      runC.number("br", m.bytesReceived());
      // The one value here that comes from the shared globals instead of the measurement, so it is
      // whatever they hold when the message is built.
      runC.text("si", QVXGlobals::sharedInstance()->serverTimingHeader());
      QVXLog(All, messageData, "WebRequest Response code: %@", m.customValueString());
      break;
    case QVXEventTypeErrorInt:
      w.valueHead();
      runC.text("ev", m.errorValue());
      runC.text("tt", m.errorTechnologyType());
      break;
    case QVXEventTypeErrorException:
    case QVXEventTypeErrorNSError:
      w.valueHead();
      runC.text("rs", m.errorReason());
      runC.text("ev", m.errorValue());
      runC.text("st", m.errorStacktrace());
      // Only this error type has a description, and it goes between the stack trace and the
      // technology type.
      if (type == QVXEventTypeErrorNSError) runC.text("ed", m.errorDescription());
      runC.text("tt", m.errorTechnologyType());
      break;
    case QVXEventTypeCrash:
      w.valueHead();
      // A crash fills the general fields in its own way: "rs" is the signal name, "sg" the integer
      // custom value and "im" the custom text.
      runC.text("rs", m.lifecycleSignalName());
      runC.number("sg", m.customValue());
      runC.text("tt", m.errorTechnologyType());
      runC.text("im", m.customValueString());
      runC.text("st", m.errorStacktrace());
      break;
    case QVXEventTypeSelfMonitoring:
      runC.text("pl", m.customValueString());
      // Here and for rage taps t0 precedes s0 and no "pa" is written, so the shared helpers for
      // actions and values do not fit.
      w.t0(start);
      w.s("s0", m.lifecycleSequence0());
      break;
    case QVXEventTypeRageTap:
      w.t0(start);
      w.t("t1", m.stopTimestamp());
      // The custom value travels as "nt" for this type, while integer values send the same field
      // as "vl".
      runC.number("nt", m.customValue());
      w.s("s0", m.lifecycleSequence0());
      break;
    case QVXEventTypeEvent:
      // The placeholder is filled in only now, so the time is that of building the message, not of
      // creating the event.
      runC.text("pl", stampedPayload(m.customValueString()));
      break;
    // Types without a case add no pairs, but their first two runs and both separators have already
    // been written.
    default:
      break;
  }
}

}  // namespace qvx
