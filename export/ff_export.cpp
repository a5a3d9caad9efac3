#include "export/ff_export.h"

#include "app/zq_log.h"
#include "export/export_jobs.h"
#include "export/seek_index_use.h"
#include "export/zq_stream_encoder.h"
#include "playback/zq_audio_video_file_reader.h"
#include "recordings/seek_index.h"
#include "recordings/time_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {
constexpr unsigned long kWaitMs = 300;
// Holes named in the row's line; more are counted only.
constexpr int kListedHoles = 5;
// The row's text need not change more often than this.
constexpr qint64 kReportIntervalMs = 100;
// How far past the range's end the picture that closes it may come.
constexpr qint64 kClosingSlackMs = 60000;
}

ff_export::ff_export()
    : QThread(nullptr)
{
    ExportJobs::add(this);
}

ff_export::~ff_export()
{
    ZQLog::log("[INFO] ZQPlayer Exporter :: destruct ");
    set_stop();
    if (isRunning())
        ZQLog::log("[INFO] ZQPlayer Exporter :: is running, waiting... ");
    wait();
    m_queue.clear();
    ExportJobs::remove(this);
}

bool ff_export::init(const QString& outputPath, const QString& codecName, int bitRate, int, int, bool band,
                     const QString& bandSize)
{
    m_outputPath = outputPath;
    m_codecName = codecName;
    m_bitRate = bitRate;
    m_band = band;
    m_bandSize = bandSize;
    ExportJobs::set_target(this, QDir::cleanPath(QFileInfo(outputPath).absoluteFilePath()));
    return true;
}

namespace {

QString hms_text(qint64 ms)
{
    return QTime::fromMSecsSinceStartOfDay(int(qBound(qint64(0), ms, qint64(86399999))))
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The first few of a list, then how many more.
QString listed(const QStringList& items, int shown = kListedHoles)
{
    QString text = items.mid(0, shown).join(QStringLiteral(", "));
    if (items.size() > shown)
        text += QStringLiteral(", et ") + QString::number(items.size() - shown) + QStringLiteral(" autres");
    return text;
}

} // namespace

QString ff_export::missing_text() const
{
    QMutexLocker lock(&m_notesMutex);
    if (m_holes.isEmpty())
        return QString();
    QStringList parts;
    for (qsizetype i = 0; i < m_holes.size() && i < kListedHoles; ++i)
        parts << QStringLiteral("de ") + hms_text(m_holes.at(i).first) + QStringLiteral(" à ")
                     + hms_text(m_holes.at(i).second);
    QString text = QStringLiteral("Aucune image ") + parts.join(QStringLiteral(", "));
    if (m_holes.size() > kListedHoles)
        text += QStringLiteral(", et ") + QString::number(m_holes.size() - kListedHoles)
                + QStringLiteral(" autres intervalles");
    return text;
}

QString ff_export::unreadable_text() const
{
    QMutexLocker lock(&m_notesMutex);
    if (m_unreadable.isEmpty())
        return QString();
    QStringList parts;
    for (qsizetype i = 0; i < m_unreadable.size() && i < kListedHoles; ++i) {
        const auto& u = m_unreadable.at(i);
        parts << QStringLiteral("de ") + hms_text(u.fromMs) + QStringLiteral(" à ") + hms_text(u.toMs)
                     + QStringLiteral(" (") + u.file + QStringLiteral(")");
    }
    QString text = QStringLiteral("Lecture impossible ") + parts.join(QStringLiteral(", "));
    if (m_unreadable.size() > kListedHoles)
        text += QStringLiteral(", et ") + QString::number(m_unreadable.size() - kListedHoles)
                + QStringLiteral(" autres intervalles");
    return text;
}

QString ff_export::dropped_text() const
{
    const int n = m_dropped.load();
    return n > 0 ? QString::number(n) + QStringLiteral(" image(s) non placée(s) dans le fichier") : QString();
}

QString ff_export::other_day_text() const
{
    QMutexLocker lock(&m_notesMutex);
    if (m_otherDay.isEmpty())
        return QString();
    return QStringLiteral("Horodatage d'un autre jour (enregistrement(s) de ") + listed(m_otherDay)
           + QStringLiteral(") : images placées à leur heure d'enregistrement");
}

QString ff_export::seek_index_text() const
{
    QMutexLocker lock(&m_notesMutex);
    QStringList notes;
    if (!m_seekless.isEmpty())
        notes << QStringLiteral("Index de lecture absent, vide ou illisible (enregistrement(s) ") + listed(m_seekless)
                     + QStringLiteral(") : images non exportées");
    if (!m_seekCut.isEmpty())
        notes << QStringLiteral("Index de lecture coupé en cours de ligne (enregistrement(s) ") + listed(m_seekCut)
                     + QStringLiteral(") : images suivant la coupure non exportées");
    if (!m_sizeLost.isEmpty())
        notes << QStringLiteral("Index de lecture illisible à une ligne (enregistrement(s) ") + listed(m_sizeLost)
                     + QStringLiteral(") : images suivant cette ligne non exportées");
    return notes.join(QStringLiteral(" ; "));
}

QString ff_export::data_file_text() const
{
    QMutexLocker lock(&m_notesMutex);
    QStringList notes;
    if (!m_dataCut.isEmpty())
        notes << QStringLiteral("Fichier de données coupé (enregistrement(s) ") + listed(m_dataCut)
                     + QStringLiteral(") : images suivant la coupure non exportées");
    if (!m_dataGone.isEmpty())
        notes << QStringLiteral("Fichier de données absent (enregistrement(s) ") + listed(m_dataGone)
                     + QStringLiteral(") : images non exportées");
    return notes.join(QStringLiteral(" ; "));
}

QString ff_export::write_failure_text() const
{
    QMutexLocker lock(&m_notesMutex);
    if (m_writeFailure.isEmpty())
        return QString();
    return QStringLiteral("Fichier d'export non écrit : ") + m_writeFailure;
}

void ff_export::write_refused(const ZQStreamEncoder& encoder)
{
    const QString failure = encoder.write_failure();
    if (failure.isEmpty())
        return;
    QMutexLocker lock(&m_notesMutex);
    m_writeFailure = failure;
}

QString ff_export::notes_text() const
{
    QStringList notes;
    for (const QString& n : {write_failure_text(), unreadable_text(), seek_index_text(), data_file_text(),
                             missing_text(), dropped_text(), other_day_text()})
        if (!n.isEmpty())
            notes << n;
    return notes.join(QStringLiteral(" ; "));
}

void ff_export::set_stop()
{
    m_done.store(true);
    QMutexLocker lock(&m_queue.mutex);
    m_queue.notEmpty.wakeAll();
}

namespace {

// The holes less the parts the storage could not read: those are read errors, not times without
// pictures. What is left of a hole counts when it still lasts holeMs.
QList<QPair<qint64, qint64>> holes_outside(const QList<QPair<qint64, qint64>>& holes,
                                           const QList<ZQAudioVideoFileReader::Unreadable>& unreadable, qint64 holeMs)
{
    QList<QPair<qint64, qint64>> out;
    for (const auto& h : holes) {
        QList<QPair<qint64, qint64>> pieces{h};
        for (const auto& u : unreadable) {
            QList<QPair<qint64, qint64>> cut;
            for (const auto& p : std::as_const(pieces)) {
                if (u.toMs <= p.first || u.fromMs >= p.second) {
                    cut << p;
                    continue;
                }
                if (u.fromMs > p.first)
                    cut << qMakePair(p.first, u.fromMs);
                if (u.toMs < p.second)
                    cut << qMakePair(u.toMs, p.second);
            }
            pieces = cut;
        }
        for (const auto& p : std::as_const(pieces))
            if (p.second - p.first >= holeMs)
                out << p;
    }
    return out;
}

// `holes` with the parts the reader left out as they gave no picture, however short (a gap between
// the pictures' times is named from kHoleMs on, shorter ones being the recordings' own), within the
// range, in order of time, parts that meet or overlap made one.
QList<QPair<qint64, qint64>> with_left_out(QList<QPair<qint64, qint64>> holes,
                                           const QList<QPair<qint64, qint64>>& left_out, qint64 fromMs, qint64 toMs)
{
    for (const auto& l : left_out) {
        const qint64 a = fromMs >= 0 ? qMax(l.first, fromMs) : l.first;
        const qint64 b = toMs >= 0 ? qMin(l.second, toMs) : l.second;
        if (b > a)
            holes << qMakePair(a, b);
    }
    std::sort(holes.begin(), holes.end());
    QList<QPair<qint64, qint64>> out;
    for (const auto& h : std::as_const(holes)) {
        if (!out.isEmpty() && h.first <= out.last().second)
            out.last().second = qMax(out.last().second, h.second);
        else
            out << h;
    }
    return out;
}

} // namespace

void ff_export::run()
{
    m_encoded.store(0);
    m_dropped.store(0);
    m_stopped.store(false);
    m_written.store(false);
    {
        QMutexLocker lock(&m_notesMutex);
        m_holes.clear();
        m_unreadable.clear();
        m_otherDay.clear();
        m_seekless.clear();
        m_seekCut.clear();
        m_sizeLost.clear();
        m_dataCut.clear();
        m_dataGone.clear();
        m_writeFailure.clear();
    }
    // Times without pictures (times of the day, ms), as they show between the pictures read.
    QList<QPair<qint64, qint64>> holes;
    // Pictures cover the range up to this time (time of day, ms); -1 before the first.
    qint64 coveredTo = -1;
    // A picture after a hole, waiting for the next one to tell whether its time is out of place.
    struct Jump
    {
        bool held = false;
        qint64 from = 0;
        qint64 at = 0;
        qint64 period = 0;
        qint64 coveredBefore = -1;
    } jump;
    const qint64 beginMs = TimeText::hhmmss_to_ms(m_begin);
    const qint64 rangeEndMs = TimeText::hhmmss_to_ms(m_end);
    // A file with a time per picture: the holes are measured where the file
    // shows its pictures (a stamp out of place is left out, stamps that run
    // backward keep their spacing in the order recorded), so that the row
    // never names a time the file holds pictures at.
    const auto cover_placed = [&](ZQStreamEncoder* e) {
        if (!e || !e->variable_rate())
            return;
        for (const auto& [clock, period] : e->take_placed()) {
            const qint64 at = clock >= 0 ? clock % 86400000 : -1;
            if (at < 0)
                continue;
            const qint64 from = coveredTo >= 0 ? coveredTo : beginMs;
            if (from >= 0 && at - from >= kHoleMs)
                holes << qMakePair(from, at);
            coveredTo = qMax(coveredTo, at + qBound(qint64(1), period, qint64(60000)));
        }
    };
    auto reader = std::make_unique<ZQAudioVideoFileReader>(m_files, m_stream, m_begin, m_end);
    reader->set_shared_handle(m_cameras);
    reader->set_buffer(&m_queue);
    reader->set_queue_limit(30);
    reader->start(QThread::InheritPriority);

    QString codec = m_codecName;
    if (codec.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
        codec = QStringLiteral("libx264");
    else if (codec.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
        codec = QStringLiteral("hevc");
    codec = codec.toLower();
    // A file of one fixed rate (AVI) has a slot per period: at a rate below
    // what the pictures' places need, pictures would find no slot within a
    // period of their time. It gets the rate that gives each its own, read from
    // the range's seek indexes while the reader decodes the first pictures.
    const bool fixedRate = ZQStreamEncoder::fixed_rate_output(m_outputPath, codec);
    const double rangeRate =
        fixedRate ? ZQAudioVideoFileReader::fixed_frame_rate(m_files, m_stream, m_begin, m_end, &m_done) : -1.0;

    std::unique_ptr<ZQStreamEncoder> encoder;
    int code = 0;
    qint64 firstMs = -1;
    qint64 endMs = -1;
    int lastPercent = -1;
    QElapsedTimer sinceReport;
    QString pendingStamp;

    for (;;) {
        ZQMediaFrame* frame = nullptr;
        {
            QMutexLocker lock(&m_queue.mutex);
            while (m_queue.frames.empty() && !m_done.load() && !reader->isFinished())
                m_queue.notEmpty.wait(&m_queue.mutex, kWaitMs);
            if (m_done.load()) {
                m_stopped.store(true);
                break;
            }
            if (m_queue.frames.empty()) {
                if (reader->isFinished())
                    break;
                continue;
            }
            m_peakQueue.store(qMax(m_peakQueue.load(), int(m_queue.frames.size())));
            frame = m_queue.frames.front();
            m_queue.frames.pop_front();
            m_queue.notFull.wakeAll();
        }
        std::unique_ptr<ZQMediaFrame> owned(frame);
        // The picture's place on the day (where the players show it), which times it in the file;
        // its stamp stays on its band.
        const qint64 value = frame->get_time_value();
        const qint64 at = value >= 0 ? value % 86400000 : -1;
        const double fps = frame->get_fps();
        const double periodMs = fps > 0.0 && std::isfinite(fps) ? 1000.0 / fps : -1.0;
        if (at >= 0 && fixedRate) {
            // Every picture the reader could read covers its own period of the
            // range; what no picture covers is a hole the row reports. A picture
            // after one is told only by the next: when that one comes back before
            // it, its stamp was out of place (it covers nothing, and no hole led
            // to it).
            const qint64 period = periodMs > 0 ? qBound(qint64(1), qint64(std::llround(periodMs)), qint64(60000)) : 0;
            if (jump.held) {
                jump.held = false;
                if (at + jump.period < jump.at)
                    coveredTo = jump.coveredBefore;
                else
                    holes << qMakePair(jump.from, jump.at);
            }
            const qint64 from = coveredTo >= 0 ? coveredTo : beginMs;
            if (from >= 0 && at - from >= kHoleMs)
                jump = {true, from, at, period, coveredTo};
            coveredTo = qMax(coveredTo, at + period);
        }
        if (!encoder) {
            if (!frame->is_keyframe())
                continue;
            encoder = std::make_unique<ZQStreamEncoder>();
            // The rate of the first picture's recording, as the reader measured it when it read
            // that picture (the reader's own value by now depends on how far ahead it has read).
            const double rate = qMax(rangeRate, fps);
            if (!encoder->init_encoder(m_outputPath, codec, m_bitRate, rate, frame->get_width(),
                                       frame->get_height(), m_band, m_bandSize, frame->get_pixel_format())) {
                ZQLog::log("[ERROR] ZQPlayer Exporter :: failed to init encoder");
                const int e = encoder->last_error();
                code = (e == -6 || e == -8 || e == -9) ? e : -5;
                write_refused(*encoder);
                break;
            }
            // The range and the picture that closes it, which may come a
            // little after its end: a time further off belongs to no time of
            // this export, and holding a picture up to it would cost a period each.
            if (beginMs >= 0 && rangeEndMs > beginMs)
                encoder->set_time_span(rangeEndMs - beginMs + kClosingSlackMs);
        }
        const QString stamp = QString::fromUtf8(frame->get_timestamp() ? frame->get_timestamp() : "");
        if (!encoder->encode_frame_at(frame->get_frame(), stamp, frame->get_draw_overlay(), frame->get_frame_id(),
                                      value, periodMs)) {
            if (encoder->write_failed()) {
                code = encoder->last_error() == -9 ? -9 : -4;
                write_refused(*encoder);
                break;
            }
            ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: frame not encoded ") + stamp);
            continue;
        }
        m_encoded.fetch_add(1);
        cover_placed(encoder.get());

        // Progress by the pictures' places: from the first encoded one to the range's end.
        if (value >= 0) {
            const QDate date = QDate::fromJulianDay(value / 86400000);
            if (firstMs < 0) {
                firstMs = value;
                endMs = rangeEndMs >= 0 ? date.toJulianDay() * 86400000LL + rangeEndMs : -1;
            }
            const int percent = endMs > firstMs ? int(qBound(qint64(0), (value - firstMs) * 100 / (endMs - firstMs), qint64(100))) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                emit valueChanged(percent);
            }
            // The row shows where the export has reached on the day.
            pendingStamp = TimeText::make_yyyymmddhhmmsszzz(date, at);
        } else {
            pendingStamp = stamp;
        }
        if (!sinceReport.isValid() || sinceReport.elapsed() >= kReportIntervalMs) {
            sinceReport.restart();
            emit frame_downloaded_encoded(pendingStamp, m_end);
            pendingStamp.clear();
        }
    }

    reader->stop();
    reader->wait();
    const int readerFailure = reader->failure();
    const QList<ZQAudioVideoFileReader::Unreadable> unreadable = reader->unreadable();
    const QList<QPair<qint64, qint64>> undecodable = reader->undecodable();
    const QStringList otherDay = reader->other_day_recordings();
    reader.reset();
    m_queue.clear();
    if (!pendingStamp.isEmpty() && code == 0)
        emit frame_downloaded_encoded(pendingStamp, m_end);
    {
        QMutexLocker lock(&m_notesMutex);
        m_unreadable = unreadable;
        m_otherDay = otherDay;
    }
    if (!otherDay.isEmpty())
        ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: ") + other_day_text());
    // The recordings of the range the export could not read whole, by the rule the raw copy names
    // them by: an index lost or empty leaves the whole recording out, one cut inside a line or with
    // an entry whose size does not read what follows, a data file cut short what lies past its end,
    // and one gone all of it. The times without pictures say where; these say which recording.
    {
        QList<QFileInfo> range = m_files + m_leftOut;
        std::stable_sort(range.begin(), range.end(),
                         [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
        QStringList seekless;
        QStringList seekCut;
        QStringList sizeLost;
        QStringList dataCut;
        QStringList dataGone;
        // An index the storage refused to read is a read error, told as one by the reader.
        QSet<QString> toldUnreadable;
        for (const ZQAudioVideoFileReader::Unreadable& u : unreadable)
            toldUnreadable.insert(QFileInfo(u.file).absoluteFilePath());
        const auto note = [](QStringList& list, const QString& dataPath) {
            const QString name = QFileInfo(dataPath).fileName();
            if (!list.contains(name))
                list << name;
        };
        for (const RecordingDamage& r : damaged_recordings(range)) {
            const SeekCompanions companions = seek_index_companions(r.dataPath);
            const bool toldAsReadError = r.use.readError
                                         && (toldUnreadable.contains(r.dataPath)
                                             || toldUnreadable.contains(companions.seekPath));
            if (r.dataGone) {
                ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: recording without its data file :: ")
                           + r.dataPath);
                note(dataGone, r.dataPath);
                continue;
            }
            if (r.seekless && !toldAsReadError) {
                ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: recording without a usable seek index (")
                           + r.use.why + QStringLiteral(") :: ") + r.dataPath);
                note(seekless, r.dataPath);
            }
            if (r.seekCut) {
                ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: recording with a seek index cut mid-line :: ")
                           + r.dataPath);
                note(seekCut, r.dataPath);
            }
            if (r.sizeLost) {
                ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: recording whose seek index holds an entry "
                                          "without a readable size :: ")
                           + r.dataPath);
                note(sizeLost, r.dataPath);
            }
            if (r.dataCut) {
                ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: recording whose data file is shorter than its "
                                          "seek index says :: ")
                           + r.dataPath);
                note(dataCut, r.dataPath);
            }
        }
        QMutexLocker lock(&m_notesMutex);
        m_seekless = seekless;
        m_seekCut = seekCut;
        m_sizeLost = sizeLost;
        m_dataCut = dataCut;
        m_dataGone = dataGone;
    }

    const bool stopped = m_stopped.load();
    if (code == 0 && readerFailure != 0 && !stopped)
        code = readerFailure;
    if (code == 0 && stopped && m_encoded.load() == 0) {
        // Stopped before anything was encoded: a stop, not an empty range; no file.
        if (encoder)
            encoder->abort_encoding();
        ZQLog::log("[INFO] ZQPlayer Exporter :: stopped before the first frame");
        emit endingsignal();
        return;
    }
    // Nothing encoded because the storage refused the reads is a read error, and because what was
    // read gave no picture a decoding error: not an empty range.
    if (code == 0 && (!encoder || m_encoded.load() == 0))
        code = !unreadable.isEmpty() ? -14 : !undecodable.isEmpty() ? -30 : -10;
    if (code == 0 && !encoder->end_encoding()) {
        code = encoder->last_error() == -9 ? -9 : -4;
        write_refused(*encoder);
    }
    if (code == 0) {
        m_written.store(true);
        cover_placed(encoder.get());
    }
    if (encoder)
        m_dropped.store(encoder->frames_dropped());
    if (code != 0) {
        if (encoder)
            encoder->abort_encoding();
        if (!unreadable.isEmpty())
            ZQLog::log(QStringLiteral("[ERROR] ZQPlayer Exporter :: ") + unreadable_text());
        if (code == -30) {
            {
                QMutexLocker lock(&m_notesMutex);
                m_holes = with_left_out({}, undecodable, beginMs, rangeEndMs);
            }
            ZQLog::log(QStringLiteral("[ERROR] ZQPlayer Exporter :: ") + missing_text());
        }
        ZQLog::log(QStringLiteral("[ERROR] ZQPlayer Exporter :: export failed ") + QString::number(code));
        emit error(code);
        return;
    }
    if (jump.held)
        holes << qMakePair(jump.from, jump.at);
    // The end of the range too, unless the run was stopped before it.
    if (!stopped && coveredTo >= 0 && rangeEndMs > beginMs && rangeEndMs - coveredTo >= kHoleMs)
        holes << qMakePair(coveredTo, rangeEndMs);
    holes = holes_outside(holes, unreadable, kHoleMs);
    if (!undecodable.isEmpty())
        holes = with_left_out(holes, undecodable, beginMs, stopped ? coveredTo : rangeEndMs);
    if (!holes.isEmpty()) {
        {
            QMutexLocker lock(&m_notesMutex);
            m_holes = holes;
        }
        ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: part of the range without pictures :: ") + missing_text());
    }
    if (m_dropped.load() > 0)
        ZQLog::log(QStringLiteral("[WARN] ZQPlayer Exporter :: ") + dropped_text());
    if (lastPercent != 100 && !stopped)
        emit valueChanged(100);
    if (!unreadable.isEmpty() && !stopped) {
        // The file holds every picture the storage gave; the export still failed to read the
        // rest, and says which part of which file.
        ZQLog::log(QStringLiteral("[ERROR] ZQPlayer Exporter :: ") + unreadable_text());
        ZQLog::log(QStringLiteral("[ERROR] ZQPlayer Exporter :: export failed -14, file kept ") + m_outputPath);
        emit error(-14);
        return;
    }
    ZQLog::log(QStringLiteral("[INFO] ZQPlayer Exporter :: Encodage terminé"));
    emit endingsignal();
}
