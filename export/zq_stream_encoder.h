#pragma once

#include <QList>
#include <QObject>
#include <QFont>
#include <QRect>
#include <QString>
#include <map>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include <QMap>
#include <deque>
#include <memory>
#include <vector>

class FixedRateSlots;

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
class QDateTime;
class QIODevice;

// Turns decoded pictures into a video file: an encoder chosen by name, the
// container guessed from the output path, an optional band with the frame's
// date and time burnt into the top of each picture.
//
// The file is written under a temporary name beside the target and gets its
// final name only at a clean end (end_encoding); a failed or abandoned output
// is removed. Call order: init_encoder once, encode_frame per picture,
// end_encoding once after a successful init_encoder, destroy.
class ZQStreamEncoder : public QObject
{
    Q_OBJECT
public:
    ZQStreamEncoder();
    ~ZQStreamEncoder() override;

    // fps: frames per second of the pictures (a rational is derived from it;
    // outside 1..120 or unknown gives 25); for a fixed-rate output
    // (fixed_rate_output) one at which every picture finds a period of its
    // own (ZQAudioVideoFileReader::fixed_frame_rate), or pictures of a faster
    // part may find none within their period and are left out. width, height and the pixel
    // format are those of the first picture; a 4:2:0 output rounds the size
    // down to even. bandSize: "small", "normal", "large", "extralarge" (else the
    // painter's default size). On failure the object is safe to destroy and
    // last_error() holds -6 (encoder), -8 (container), -9 (output file: not
    // opened, or its header not written, see write_failure()), -4 (header
    // refused by the container) or 0 (no code: unknown codec name, allocation failure).
    bool init_encoder(const QString& outputPath, const QString& codecName, int bitRate, double fps, int width,
                      int height, bool band, const QString& bandSize, int sourcePixelFormat);

    // Encodes one picture (any size and pixel format: each is scaled to the
    // output). The presentation time comes from the timestamp
    // ("yyyyMMddHHmmsszzz") rebased to the first encoded picture, so gaps stay
    // gaps and a change of rate keeps the clock: containers that carry
    // variable rates get millisecond times (a time repeated moves one
    // millisecond on; stamps that run backward keep their order and their own
    // spacing after the picture before, and the pictures after them catch up
    // at half theirs; one stamp far ahead of the pictures on both sides of it
    // is left out and counted, so that it never pushes the pictures after it:
    // a picture after a jump ahead goes into the file when the next one is
    // known); in a fixed-rate output (AVI, bare streams)
    // each picture takes a free period within its own period of its time,
    // once the pictures after it are known (FixedRateSlots: so a picture goes
    // into the file a few calls later or at end_encoding), the pictures after
    // a clock step back the next free periods, and the periods between two
    // pictures hold the first (AVI's empty chunks, up to its limit, or the
    // picture written again). A picture that finds no free period (stamps
    // that bunch beyond what the rate holds, one stamp far off) is left out
    // and counted (frames_dropped(), logged once at the end): the clock goes
    // on. An unreadable timestamp follows the previous picture by one period,
    // as does the given pts when nothing else is known. False for a refused
    // picture or a failed send or write (write_failed() then tells the output
    // is lost: last_error() -9 when the drive refused the bytes, -4 when the
    // container refused the packet).
    bool encode_frame(const AVFrame* picture, int width, int height, const QString& timestamp,
                      const QString& overlay, qint64 pts);
    // The same with the picture's time given apart from the stamp its band
    // shows: atMs, milliseconds on one clock for every picture of the output
    // (day * 86400000 + time of day, as ZQMediaFrame::get_time_value; -1:
    // the timestamp's), and periodMs, the period of the picture's own
    // recording (-1 when not known: the output's period).
    bool encode_frame_at(const AVFrame* picture, const QString& timestamp, const QString& overlay, qint64 pts,
                         qint64 atMs, double periodMs);
    // Raw writer: with all three of dataFile, indexFile and lineTime given,
    // each packet goes to dataFile and one seek-index line per packet to
    // indexFile ("time:video1:frame/<codec>:WxH:key:size"), instead of the
    // container. lineTime is the running time of the lines: each line carries
    // the timestamp of the earliest picture not given a line yet, so that the
    // times rise from line to line even where the codec reorders pictures.
    // With any of the three null, the container form above.
    bool encode_frame(const AVFrame* picture, int width, int height, const QString& timestamp,
                      const QString& overlay, qint64 pts, QIODevice* dataFile, QIODevice* indexFile,
                      QDateTime* lineTime);
    // The raw writer's codec word of an index line ("frame/h264", ...); empty
    // for a codec name without one.
    static QString raw_codec_word(const QString& codecName);
    // Whether init_encoder with this path and codec name makes an output of
    // one fixed rate (AVI, a bare stream) rather than one with a time per picture.
    static bool fixed_rate_output(const QString& outputPath, const QString& codecName);
    // Times further than this from the first picture are not times of an
    // output (an export spans at most a day).
    static constexpr qint64 kMaxTimeSpanMs = 2LL * 86400000;
    // Fixed-rate output: the most time from the first picture a picture may
    // be stamped at, either way (default and at most two days); a picture
    // further off is no time of this output and is left out, so that no gap
    // is held over more periods than the range the output is made of.
    void set_time_span(qint64 ms);

    // Drains the encoder, writes the trailer, brings the file onto its drive
    // (fdatasync), closes it and gives it its final name. False when any of it
    // failed, with error(-9) when the drive refused to write, sync, close or
    // name the file (write_failure() says which file and why), else error(-4):
    // the output is removed.
    bool end_encoding();
    // The same after raw writing: the packets the encoder still holds go to
    // the raw files.
    bool end_encoding(QIODevice* dataFile, QIODevice* indexFile, QDateTime* lineTime);
    // Closes and removes the output without finishing it.
    void abort_encoding();

    bool write_failed() const { return m_writeFailed; }
    int last_error() const { return m_lastError; }
    // The errno with which the export drive refused the output (a full drive,
    // a write error, a file too large for it...), 0 when it did not.
    int write_errno() const;
    // After a refusal of the drive: the output's path and why, as the row
    // shows it ("<path> (support plein)"); empty otherwise.
    QString write_failure() const;
    // Pictures sent to the encoder (a fixed-rate output's last one at end_encoding).
    int frames_encoded() const { return m_framesEncoded; }
    // Fixed-rate output: pictures left out, finding no free period within
    // their period of their time (see encode_frame).
    // Also, with times per picture: one stamp far ahead of the pictures on
    // both sides of it, left out.
    int frames_dropped() const { return m_framesDropped; }
    // Times per picture: where the pictures sent since the last call stand,
    // in the clock of atMs (the time the file shows them at, from the first
    // picture's own), each with its period in milliseconds, in file order.
    std::vector<std::pair<qint64, qint64>> take_placed()
    {
        std::vector<std::pair<qint64, qint64>> r;
        r.swap(m_placed);
        return r;
    }
    // Fixed-rate output: periods holding the picture before written again
    // (every one in a bare stream, now and then over a long gap in AVI): its
    // packet once more for an intra-only codec, else the picture encoded again.
    int frames_repeated() const { return m_framesRepeated; }
    // Times in milliseconds (true) or in periods of frame_rate() (false).
    bool variable_rate() const { return m_variableRate; }
    int font_size() const { return m_fontSize; }
    AVRational frame_rate() const { return m_rate; }
    int output_width() const { return m_width; }
    int output_height() const { return m_height; }
    QString temporary_path() const { return m_tempPath; }

    // The band text of a frame: "[overlay | ]yyyy-MM-dd HH:mm:ss:zzz", or the
    // timestamp unchanged when it does not read as one.
    static QString band_text(const QString& timestamp, const QString& overlay);
    // How the band of a picture of width x height shows a text: the font (the point size chosen,
    // fontSize, or the painter's default when not above 0, made smaller where the picture has no
    // room for it), the text (its start elided only when even the smallest size is too wide), the
    // rectangle it is drawn in at the top left and the band's height. The text lies whole inside
    // the rectangle, and the rectangle inside the band and the picture.
    struct BandLayout
    {
        QFont font;
        QString text;
        QRect textRect;
        int bandHeight = 0;
    };
    static BandLayout band_layout(int width, int height, int fontSize, const QString& text);
    // The frame rate used for fps (clamped 1..120, 25 when unknown).
    static AVRational rate_for(double fps);

signals:
    void error(int code);

private:
    bool fail(int code, const QString& line);
    // The output file, written through the file calls the tests can make fail.
    struct OutputFile;
    std::unique_ptr<OutputFile> m_file;
    bool open_output(const QString& path);
    // Flushes, syncs and closes the output file; false when the drive refused any of it.
    bool finish_output();
    // -9 when the drive refused the output, else `code`.
    int write_code(int code) const;
    // " :: " and write_failure() for a log line after a refusal of the drive; empty otherwise.
    QString failure_note() const;
    bool write_packets(bool draining);
    bool paint_band(const QString& timestamp, const QString& overlay);
    void close_output();
    // Raw writer (zq_stream_encoder_raw.cpp).
    struct RawTarget;
    bool write_raw_packet(AVPacket* packet);

    const void* m_encoder = nullptr; // const AVCodec*
    AVCodecContext* m_codecContext = nullptr;
    AVFormatContext* m_formatContext = nullptr;
    AVStream* m_stream = nullptr;
    SwsContext* m_mainScaler = nullptr;
    SwsContext* m_bandScaler = nullptr;
    AVFrame* m_encoderFrame = nullptr;
    AVPacket* m_packet = nullptr;
    QString m_codecName;
    QString m_outputPath;
    QString m_tempPath;
    bool m_band = true;
    int m_fontSize = -1;
    int m_bitRate = -1;
    int m_width = -1;
    int m_height = -1;
    int m_encoderPixelFormat = -1;
    AVRational m_rate{25, 1};
    qint64 m_firstMs = -1;
    qint64 m_lastPts = -1;
    // Duration of each picture sent, by its pts, known once the next one is
    // sent: packets get their own span.
    std::map<qint64, qint64> m_durations;
    // The last intervals between pictures (newest at the back), for the span
    // of a picture whose successor is not known: one frame period, so that
    // the file ends one period after its last picture even when a gap comes
    // before that picture.
    QList<qint64> m_recentIntervals;
    qint64 frame_period_ticks() const;
    // The last packet received is written only when the next one comes (or
    // at the end), so that the stream's final packet can be set to end where
    // the pictures end: with reordering, its decoding time may lag its
    // presentation by a gap, and MP4 takes a stream's length from decoding times.
    AVPacket* m_pending = nullptr;
    qint64 m_startDts = AV_NOPTS_VALUE; // codec time base, first packet written
    qint64 m_lastDts = AV_NOPTS_VALUE;  // of the last packet written
    qint64 m_minPts = AV_NOPTS_VALUE;
    qint64 m_endPts = AV_NOPTS_VALUE;   // latest presentation end
    bool write_container_packet(AVPacket* packet);
    // Scales the picture into the encoder frame and paints its band.
    bool fill_encoder_frame(const AVFrame* picture, const QString& timestamp, const QString& overlay);
    // Fixed rate: sends the pictures waiting whose slot can be told now (all
    // of them at the end).
    bool place_waiting(bool end);
    AVFrame* spare_frame();
    void recycle_frame(AVFrame* frame);
    // The periods before slot, of a codec that is not intra-only, filled by
    // encoding the last picture sent again.
    bool hold_last_sent(qint64 slot);
    // The periods before pts, of an intra-only codec, filled by writing the
    // last packet again.
    bool hold_last_packet(qint64 pts);
    // Sends a frame as it stands (its pts set) and writes what comes out.
    bool send_frame(AVFrame* frame);
    // Sends a new picture at pts (counted in frames_encoded); sent (may be
    // null) tells whether the encoder took it.
    bool send_picture(AVFrame* frame, qint64 pts, bool* sent = nullptr);
    bool m_bareStream = false;
    bool m_intraOnly = false;
    int m_framesSent = 0;
    int m_framesDropped = 0;
    int m_framesRepeated = 0;
    qint64 m_spanMs = kMaxTimeSpanMs;
    // Fixed rate: where each picture goes, the pictures waiting for their
    // slot (scaled, band painted), frames to reuse, and the last picture sent
    // (held over the periods after it).
    std::unique_ptr<FixedRateSlots> m_slots;
    std::deque<AVFrame*> m_waitingFrames;
    std::vector<AVFrame*> m_spareFrames;
    AVFrame* m_lastSent = nullptr;
    AVPacket* m_lastOut = nullptr; // intra-only: the last packet out of the encoder
    bool flush_pending(bool last);
    // Times per picture: a picture after a jump ahead (or the first) is held
    // until the next one tells whether its stamp is out of place.
    bool release_held(qint64 backwardStep);
    // Sends a picture at its place (atMs: -1 unknown), or, where stamps run
    // backward (backwardStep > 0: the step to the picture after it), after
    // the picture before at its own spacing.
    bool place_timed(AVFrame* frame, qint64 atMs, qint64 periodMs, qint64 pts, qint64 backwardStep);
    bool m_held = false;
    AVFrame* m_heldFrame = nullptr;
    qint64 m_heldAt = -1;
    qint64 m_heldPeriod = 0;
    qint64 m_heldPts = 0;
    qint64 m_lastAt = -1; // the own time of the last picture placed by its time
    std::vector<std::pair<qint64, qint64>> m_placed;
    bool m_variableRate = false;
    int m_framesEncoded = 0;
    int m_lastError = 0;
    bool m_headerWritten = false;
    bool m_writeFailed = false;
    bool m_ended = false;
    // Set only for the length of a raw call.
    RawTarget* m_raw = nullptr;
    // Timestamp of each picture sent in raw mode, by its presentation time,
    // until a line takes it.
    QMap<qint64, QString> m_rawStamps;
};
