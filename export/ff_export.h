#pragma once

#include "playback/media_frame_queue.h"
#include "playback/zq_audio_video_file_reader.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <atomic>

class ZQStreamEncoder;


// Re-encodes a time range of one camera into a video file. run() owns the
// export reader: it creates it, feeds the encoder from the front of the shared
// queue from the first keyframe on, and stops, waits for and deletes it.
// Pictures are chosen, ordered and timed by their place on the day, where the
// players show them (a recording whose camera clock names another day stands
// in its own span); their band keeps the camera's stamp. A file of one fixed
// rate (AVI) gets the rate the places need for every picture to have a period
// of its own within one period of its time (pictures whose stamps bunch
// beyond that, or lie, may find none: they are left out and counted, see
// dropped_text()).
//
// Exactly one terminal signal per run: endingsignal() after a clean end or a
// stop (the file then holds what was encoded; a stop before the first encoded
// picture leaves no file), or error(code): -10 the range held nothing to
// encode, -14 the recordings could not be read, -30 what was read of them gave
// no picture (missing_text() names where), -9 the export drive refused
// the file (not opened, full, a write, sync or close error: write_failure_text()
// names it), -4 the container refused it, -6/-8 (encoder, container) or -5 at
// set-up. After an
// error no file is left under the target name, except after -14 for parts the
// storage refused to read (unreadable_text()): the file then holds every
// picture that could be read. notes_text() says, after the run, what the file
// lacks or places otherwise than the stamps say.
class ff_export : public QThread
{
    Q_OBJECT
public:
    ff_export();
    // Stops and waits for the run, then frees what is left in the queue.
    ~ff_export() override;

    bool init(const QString& outputPath, const QString& codecName, int bitRate, int unused1, int unused2, bool band,
              const QString& bandSize);
    void set_files(const QList<QFileInfo>& files) { m_files = files; }
    // The recordings of the range the day's list left out (not read): judged with the files read,
    // so that one whose seek index is lost, empty or cut, or whose data file is cut or gone, is
    // named after the run.
    void set_left_out(const QList<QFileInfo>& files) { m_leftOut = files; }
    void set_begin(const QString& begin) { m_begin = begin; }
    void set_end(const QString& end) { m_end = end; }
    void set_stream_id(const QString& stream) { m_stream = stream; }
    void set_camera_table(const QHash<int, QString>& cameras) { m_cameras = cameras; }

    QString output_path() const { return m_outputPath; }
    int frames_encoded() const { return m_encoded.load(); }
    // The last run ended on set_stop() rather than at the end of the range.
    bool stopped() const { return m_stopped.load(); }
    // The last run left its export file under its final name (a run that failed after writing it
    // whole, as a read error does, keeps it; one that failed before leaves none, and a file of that
    // name already on the drive is not this run's).
    bool file_written() const { return m_written.load(); }
    // After the run: the parts of the range that had no readable picture, as
    // "Aucune image de HH:mm:ss.zzz à HH:mm:ss.zzz[, de ... à ...]", or empty
    // when pictures cover the whole range. Damaged or empty recordings are
    // passed over so that the rest is still exported; this says what is missing.
    // Parts the storage refused to read are not among them (unreadable_text()).
    QString missing_text() const;
    // After the run: the parts of the range the storage refused to read (a
    // failing disk), "Lecture impossible de HH:mm:ss.zzz à HH:mm:ss.zzz
    // (<data file>)[, ...]", or empty.
    QString unreadable_text() const;
    // After the run: "<n> image(s) non placée(s) dans le fichier" for the
    // pictures a file of one rate could not place, or empty.
    QString dropped_text() const;
    // After the run: the recordings whose stamps name another day, placed by
    // their own span ("Horodatage d'un autre jour (enregistrement(s) de
    // HH:mm:ss, ...) : ..."), or empty.
    QString other_day_text() const;
    // After the run: the recordings of the range whose seek index places no picture ("Index de
    // lecture absent, vide ou illisible (enregistrement(s) <data file>, ...) : images non
    // exportées") and those whose index stops inside a line ("Index de lecture coupé en cours de
    // ligne (enregistrement(s) ...) : images suivant la coupure non exportées") or holds an entry
    // without a readable size ("Index de lecture illisible à une ligne (enregistrement(s) ...) :
    // images suivant cette ligne non exportées"), or empty.
    QString seek_index_text() const;
    // After the run: the recordings of the range whose data file is shorter than their seek index
    // says ("Fichier de données coupé (enregistrement(s) <data file>, ...) : images suivant la
    // coupure non exportées") and those whose data file is gone ("Fichier de données absent
    // (enregistrement(s) ...) : images non exportées"), or empty.
    QString data_file_text() const;
    // After a run the export drive refused: "Fichier d'export non écrit : <file>
    // (<why>)", or empty.
    QString write_failure_text() const;
    // All of the above that apply, joined by " ; "; empty for a range
    // exported whole as recorded.
    QString notes_text() const;
    int frames_dropped() const { return m_dropped.load(); }
    // Most pictures the queue held at once during the run.
    int peak_queue() const { return m_peakQueue.load(); }

signals:
    void valueChanged(int percent);
    void endingsignal();
    void error(int code);
    void frame_downloaded_encoded(QString currentTimestamp, QString endTimestamp);

public slots:
    // Any thread: only sets flags; the run stops at its next check.
    void set_stop();

protected:
    void run() override;

private:
    MediaFrameQueue m_queue;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_written{false};
    bool m_band = true;
    QString m_outputPath;
    QString m_codecName;
    QString m_bandSize;
    int m_bitRate = 0;
    QList<QFileInfo> m_files;
    QList<QFileInfo> m_leftOut;
    QString m_begin;
    QString m_end;
    QString m_stream;
    QHash<int, QString> m_cameras;
    // Holes of at least this long in the pictures' times are reported.
    static constexpr qint64 kHoleMs = 1000;
    // What the last run could not carry, read or place (times of day).
    mutable QMutex m_notesMutex;
    QList<QPair<qint64, qint64>> m_holes;
    QList<ZQAudioVideoFileReader::Unreadable> m_unreadable;
    QStringList m_otherDay;
    QStringList m_seekless; // data file names of recordings whose seek index places no picture
    QStringList m_seekCut;  // ... and of those whose seek index stops inside a line
    QStringList m_sizeLost; // ... and of those whose seek index has an entry without a readable size
    QStringList m_dataCut;  // ... of those whose data file is shorter than their seek index says
    QStringList m_dataGone; // ... and of those whose data file is gone
    QString m_writeFailure;
    void write_refused(const ZQStreamEncoder& encoder);
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_encoded{0};
    std::atomic<int> m_peakQueue{0};
};
