// The fixture generator is what every recording test stands on: a fault here
// (a seek index that disagrees with the data file, a keyframe flag that lies,
// a picture that shows the wrong frame) would make other tests pass or fail
// for the wrong reason. These tests check what it writes with FFmpeg's own
// demuxers and decoders, independently of the generator's own bookkeeping.

#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

using namespace ZQFixture;

// Lets Codec values go into QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(ZQFixture::Codec)

namespace {

// One parsed seek-index line. offset is not stored in the file; it is summed from the byte counts
// of the lines before it.
struct SeekLine {
    QString timestamp;
    int stream = 0;
    QString codec;
    QSize size;
    bool key = false;
    qint64 bytes = 0;
    qint64 offset = 0;
};

// Reads a seek index the way a reader would: one line per frame, offsets as
// the running sum of the sizes.
QList<SeekLine> read_seek_index(const QString& path, QString* error)
{
    // Fields: a 17-digit stamp, stream 1 or 2, codec text without colons, width x height, key flag
    // 0 or 1, and byte count. Static, so the pattern is compiled once.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{17}):video([12]):([^:]*):(\\d+)x(\\d+):([01]):(\\d+)$"));
    QList<SeekLine> lines;
    QFile f(path);
    // error is written only on failure, so callers pass an empty string and test isEmpty
    // afterwards.
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return lines;
    }
    const QByteArray all = f.readAll();
    // A file whose last line lacks its line feed is rejected as a whole, even if every line is
    // well formed.
    if (!all.endsWith('\n')) {
        *error = QStringLiteral("last line has no line feed");
        return lines;
    }
    qint64 offset = 0;
    // split leaves an empty piece after the final line feed. Empty pieces, and so blank lines
    // inside the file too, are skipped.
    for (const QByteArray& raw : all.split('\n')) {
        if (raw.isEmpty())
            continue;
        const auto m = re.match(QString::fromLatin1(raw));
        // A malformed line, or one over 511 bytes, throws away the lines already read and returns
        // an empty list.
        if (!m.hasMatch() || raw.size() > 511) {
            *error = QStringLiteral("malformed line: ") + QString::fromLatin1(raw);
            return {};
        }
        SeekLine l;
        l.timestamp = m.captured(1);
        l.stream = m.captured(2).toInt();
        l.codec = m.captured(3);
        l.size = QSize(m.captured(4).toInt(), m.captured(5).toInt());
        l.key = m.captured(6) == QLatin1String("1");
        l.bytes = m.captured(7).toLongLong();
        // Example: byte counts 100, 40 and 40 give offsets 0, 100 and 140, and the data file must
        // then be 180 bytes.
        l.offset = offset;
        offset += l.bytes;
        lines.append(l);
    }
    return lines;
}

// One decoded picture converted to RGB32, with the decoder's keyframe flag.
struct Decoded {
    QImage image;
    bool key = false;
};

// Wraps one FFmpeg decoder context that is fed one whole coded frame per call, as the players do.
// ok() reports whether the decoder opened, and callers check it before decoding.
class Decoder {
public:
    explicit Decoder(AVCodecID id)
    {
        const AVCodec* codec = avcodec_find_decoder(id);
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->thread_count = 1; // frame threads would hold pictures back
        m_ok = avcodec_open2(m_ctx, codec, nullptr) >= 0;
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    // Frees in the reverse order of allocation; the scaling context exists only once a picture has
    // been converted.
    ~Decoder()
    {
        sws_freeContext(m_sws);
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_ctx);
    }
    bool ok() const { return m_ok; }

    // Decodes one coded frame; returns the pictures it gave (nullptr bytes: flush).
    QList<Decoded> decode(const QByteArray* bytes)
    {
        QList<Decoded> out;
        if (bytes) {
            // The packet is reused: unref drops the previous call's buffer, and av_new_packet
            // allocates a fresh one, with FFmpeg's zeroed padding after the data, before the bytes
            // are copied in.
            av_packet_unref(m_packet);
            // On an allocation or send failure the result is empty, which the tests read as no
            // picture.
            if (av_new_packet(m_packet, int(bytes->size())) < 0)
                return out;
            memcpy(m_packet->data, bytes->constData(), size_t(bytes->size()));
            if (avcodec_send_packet(m_ctx, m_packet) < 0)
                return out;
        } else {
            // A null packet puts the decoder into draining mode, so it gives up any pictures it
            // still holds; after that it accepts no more packets.
            avcodec_send_packet(m_ctx, nullptr);
        }
        // Drains every picture that is ready now. The loop ends when the decoder needs more input,
        // or at end of stream after a flush.
        while (avcodec_receive_frame(m_ctx, m_frame) >= 0) {
            out.append({to_image(m_frame), m_frame->key_frame != 0});
            av_frame_unref(m_frame);
        }
        return out;
    }

    // Converts whatever pixel format the decoder produced to BGRA, which in memory is Qt's RGB32
    // layout on little-endian machines. The cached context is reused while the size and format
    // stay the same.
    QImage to_image(const AVFrame* f)
    {
        QImage image(f->width, f->height, QImage::Format_RGB32);
        m_sws = sws_getCachedContext(m_sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // One packed plane, so only the first pointer and stride are used.
        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, stride);
        return image;
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    bool m_ok = false;
};

// Maps the fixture's codecs to decoder ids; a value outside the enum gives AV_CODEC_ID_NONE.
AVCodecID codec_id(Codec c)
{
    switch (c) {
    case Codec::H264: return AV_CODEC_ID_H264;
    case Codec::H265: return AV_CODEC_ID_HEVC;
    case Codec::MJPEG: return AV_CODEC_ID_MJPEG;
    case Codec::MPEG4: return AV_CODEC_ID_MPEG4;
    }
    return AV_CODEC_ID_NONE;
}

// Names of FFmpeg's raw elementary-stream demuxers; MPEG-4 Part 2 streams use m4v.
const char* raw_demuxer(Codec c)
{
    switch (c) {
    case Codec::H264: return "h264";
    case Codec::H265: return "hevc";
    case Codec::MJPEG: return "mjpeg";
    case Codec::MPEG4: return "m4v";
    }
    return "";
}

// What `ffprobe -f <raw demuxer>` sees: the data file opened as a raw
// elementary stream, split by FFmpeg's own parser and decoded.
int count_frames_as_raw_stream(const QString& path, Codec c, QSize* size)
{
    AVFormatContext* fmt = nullptr;
    // Returns -1 when the file cannot be opened in that raw format, its stream cannot be probed,
    // or it shows anything other than one stream.
    if (avformat_open_input(&fmt, QFile::encodeName(path).constData(), av_find_input_format(raw_demuxer(c)), nullptr) <
        0)
        return -1;
    // Closes the input on every return below.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(fmt, [](AVFormatContext* p) {
        avformat_close_input(&p);
    });
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams != 1)
        return -1;
    // The decoder is built from the codec id FFmpeg detected, not from c.
    Decoder dec(fmt->streams[0]->codecpar->codec_id);
    if (!dec.ok())
        return -1;
    int frames = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets come from FFmpeg's parser, so the frame boundaries are its own and not those of
        // the seek index.
        const QByteArray bytes(reinterpret_cast<const char*>(pkt->data), pkt->size);
        for (const Decoded& d : dec.decode(&bytes)) {
            *size = d.image.size();
            ++frames;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Pictures the decoder held back are counted after the flush.
    frames += int(dec.decode(nullptr).size());
    return frames;
}

// The 17-digit yyyyMMddHHmmsszzz stamp that the regex accepts; for example, 10:15:31.933 on a day
// gives the day's digits followed by 101531933.
QString ts(const QDate& d, int h, int m, int s, int ms)
{
    return QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), h, m, s, ms);
}

} // namespace

class TestZqFixture : public QObject {
    Q_OBJECT

private slots:
    // Silences FFmpeg's log, so deliberately damaged frames do not flood the test output.
    void initTestCase() { av_log_set_level(AV_LOG_QUIET); }

    void recordings_decode_as_their_seek_index_says_data();
    void recordings_decode_as_their_seek_index_says();
    void folder_layout();
    void damage_data();
    void damage();
    void stamps_data();
    void stamps();
    void named_damages_data();
    void named_damages();
    void refused_options_data();
    void refused_options();
    void pattern_rejects_other_pictures();
    void command_line_data();
    void command_line();
};

// gop sets the keyframe spacing; the MJPEG row passes one too, although every MJPEG frame is
// checked as a keyframe.
void TestZqFixture::recordings_decode_as_their_seek_index_says_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<QString>("codec_text");
    QTest::addColumn<bool>("second_stream");
    QTest::addColumn<int>("gop");

    QTest::newRow("h264") << Codec::H264 << "frame/h264" << false << 10;
    QTest::newRow("h265") << Codec::H265 << "frame/h265" << false << 12;
    QTest::newRow("mjpeg") << Codec::MJPEG << "frame/jpeg" << false << 10;
    QTest::newRow("mpeg4") << Codec::MPEG4 << "frame/MPEG4" << false << 7;
    QTest::newRow("h264 with video2") << Codec::H264 << "frame/h264" << true << 10;
    QTest::newRow("mpeg4 with video2") << Codec::MPEG4 << "frame/MPEG4" << true << 10;
}

// Frame count, sizes, offsets, keyframe flags and timestamps in the seek index
// against what FFmpeg decodes from the data file, packet by packet as the
// players read it, and the picture of each frame against its line.
void TestZqFixture::recordings_decode_as_their_seek_index_says()
{
    QFETCH(Codec, codec);
    QFETCH(QString, codec_text);
    QFETCH(bool, second_stream);
    QFETCH(int, gop);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Options o;
    o.output_parent = dir.path();
    o.cameras = {42};
    o.dates = {QDate(2024, 3, 5)};
    o.start_time = QTime(10, 15, 30);
    // 2 s at 15 fps gives 30 frames, n below.
    o.seconds_per_recording = 2;
    o.fps = 15;
    o.gop = gop;
    o.codec = codec;
    o.second_stream = second_stream;
    // The main stream is 320x240; the second stream is checked at half that, 160x120.
    o.size = QSize(320, 240);
    const Result r = write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.files.size(), 1);
    const WrittenFile& file = r.files.first();
    const int n = 30;
    QCOMPARE(file.frame_count, n);
    QCOMPARE(file.second_stream_frames, second_stream ? n : 0);

    QString error;
    const QList<SeekLine> lines = read_seek_index(file.seek_path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(lines.size(), second_stream ? 2 * n : n);

    QFile data(file.data_path);
    QVERIFY(data.open(QIODevice::ReadOnly));
    // Nothing before, between or after the frames.
    QCOMPARE(data.size(), lines.last().offset + lines.last().bytes);
    QCOMPARE(file.data_size, data.size());
    QCOMPARE(file.first_timestamp, ts(o.dates.first(), 10, 15, 30, 0));
    // Frame 29 is 29 × 1000 / 15 = 1933 ms in, so 10:15:31.933.
    QCOMPARE(file.last_timestamp, ts(o.dates.first(), 10, 15, 31, 933));

    // One decoder per stream: the interleaved lines belong to two separately coded streams, each
    // needing its own decoder state.
    Decoder decoders[2] = {Decoder(codec_id(codec)), Decoder(codec_id(codec))};
    QVERIFY(decoders[0].ok() && decoders[1].ok());
    int seen[2] = {0, 0};
    for (int i = 0; i < lines.size(); ++i) {
        const SeekLine& l = lines[i];
        // "video2" lines follow their "video1" line, same time.
        const int stream = second_stream ? 1 + i % 2 : 1;
        QCOMPARE(l.stream, stream);
        const int index = seen[stream - 1]++;
        QCOMPARE(l.codec, codec_text);
        QCOMPARE(l.size, stream == 1 ? QSize(320, 240) : QSize(160, 120));
        // Integer milliseconds: frame 16 is 16000 / 15 = 1066 ms in, so second 30 + 1 = 31 and
        // millisecond 66.
        QCOMPARE(l.timestamp, ts(o.dates.first(), 10, 15, 30 + index * 1000 / 15 / 1000, index * 1000 / 15 % 1000));
        // Every MJPEG frame is a keyframe; for the other codecs only every gop-th frame is,
        // starting at frame 0.
        QCOMPARE(l.key, codec == Codec::MJPEG || index % gop == 0);
        // The writer's own frame list must agree with the offsets summed from the index.
        QCOMPARE(file.frames[i].offset, l.offset);

        QVERIFY(data.seek(l.offset));
        const QByteArray bytes = data.read(l.bytes);
        QCOMPARE(bytes.size(), l.bytes);
        // One picture per coded frame, straight away: the players hand
        // frames to the decoder one at a time.
        const QList<Decoded> pictures = decoders[stream - 1].decode(&bytes);
        QCOMPARE(pictures.size(), 1);
        const Decoded& p = pictures.first();
        QCOMPARE(p.image.size(), l.size);
        QCOMPARE(p.key, l.key);

        // The painted pattern carries camera, stream, frame index and time, read from the decoded
        // picture itself.
        const PatternValue v = read_pattern(p.image);
        QVERIFY2(v.valid, qPrintable(QStringLiteral("line %1").arg(i)));
        QCOMPARE(v.camera, 42);
        QCOMPARE(v.stream, stream);
        QCOMPARE(v.frame_index, index);
        // The painted time must turn into the same text as the line's stamp.
        QCOMPARE(QString(timestamp_text(o.dates.first(), v.time_ms())), l.timestamp);
        if (i == 0) {
            // Still readable after the display scales the picture.
            for (const QSize& s : {QSize(160, 120), QSize(1280, 720)}) {
                const PatternValue scaled =
                    read_pattern(p.image.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                QVERIFY(scaled.valid);
                QCOMPARE(scaled.frame_index, 0);
                QCOMPARE(scaled.camera, 42);
            }
        }
    }
    // Nothing held back: the flush must give no pictures, since each frame already gave its own.
    QVERIFY(decoders[0].decode(nullptr).isEmpty());

    // A player that seeks starts a fresh decoder on a later keyframe: the
    // parameter sets must come with every keyframe, not only the first.
    {
        const int line = second_stream ? 2 * gop : gop;
        QVERIFY(lines[line].key);
        Decoder fresh(codec_id(codec));
        QVERIFY(data.seek(lines[line].offset));
        const QByteArray bytes = data.read(lines[line].bytes);
        const QList<Decoded> pictures = fresh.decode(&bytes);
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(read_pattern(pictures.first().image).frame_index, gop);
    }

    // Only a file holding a single stream is fed to the raw demuxer.
    if (!second_stream) {
        // The data file is a plain elementary stream that FFmpeg's raw
        // demuxer splits into the same frames.
        QSize size;
        QCOMPARE(count_frames_as_raw_stream(file.data_path, codec, &size), n);
        QCOMPARE(size, QSize(320, 240));
    }
}

void TestZqFixture::folder_layout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Options o;
    o.output_parent = dir.path();
    // The root id becomes the root folder's name under output_parent.
    o.root_id = QStringLiteral("zqcore_00ff-1a2b-3c4d-5e6f");
    // Cameras and dates are given unsorted; the checks below expect them sorted, cameras
    // numerically.
    o.cameras = {12, 3};
    o.dates = {QDate(2024, 1, 2), QDate(2023, 12, 31)};
    // Two 1 s recordings with 3 s gaps start at 23:59:50 and 23:59:54 (50 + 1 + 3).
    o.start_time = QTime(23, 59, 50);
    o.recordings_per_camera = 2;
    o.seconds_per_recording = 1;
    o.gap_seconds = 3;
    // 5 fps for 1 s gives 5 frames per file.
    o.fps = 5;
    o.gop = 5;
    o.codec = Codec::MJPEG;
    const Result r = write(o);
    QVERIFY2(r.ok, qPrintable(r.error));

    const QString root = QDir(dir.path()).absoluteFilePath(QStringLiteral("zqcore_00ff-1a2b-3c4d-5e6f"));
    QCOMPARE(r.root_path, root);
    // Day folders come in date order, whatever order the dates were given in.
    QCOMPARE(r.day_folders, QStringList({root + "/2023-12-31", root + "/2024-01-02"}));

    // Sorted by day, start time, camera; start-time folders in the day
    // folder; names <camera>_<yyyyMMdd>_<HHmmss>.
    const QStringList expected = {
        "2023-12-31/235950/3_20231231_235950",  "2023-12-31/235950/12_20231231_235950",
        "2023-12-31/235954/3_20231231_235954",  "2023-12-31/235954/12_20231231_235954",
        "2024-01-02/235950/3_20240102_235950",  "2024-01-02/235950/12_20240102_235950",
        "2024-01-02/235954/3_20240102_235954",  "2024-01-02/235954/12_20240102_235954",
    };
    QCOMPARE(r.files.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(r.files[i].data_path, root + "/" + expected[i] + ".zqvideo");
        QCOMPARE(r.files[i].seek_path, root + "/" + expected[i] + ".zqseek");
        QVERIFY(QFileInfo(r.files[i].data_path).size() > 0);
        QCOMPARE(r.files[i].frame_count, 5);
    }
    // The last file is the second recording of camera 12 on the later day; its last frame is 4 ×
    // 200 ms = 800 ms in.
    QCOMPARE(r.files[7].first_timestamp, QStringLiteral("20240102235954000"));
    QCOMPARE(r.files[7].last_timestamp, QStringLiteral("20240102235954800"));

    // Nothing else in the tree.
    QStringList all;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << QDir(root).relativeFilePath(it.next());
    // 2 day folders, 4 start-time folders and 16 files: 8 recordings with a data and a seek file
    // each.
    QCOMPARE(all.size(), 2 + 4 + 16);
}

void TestZqFixture::damage_data()
{
    // A corrupt_frame or outage_frame of -1 means no such damage.
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<int>("corrupt_frame");
    QTest::addColumn<bool>("truncate");
    QTest::addColumn<int>("outage_frame");

    QTest::newRow("h264 corrupt keyframe") << Codec::H264 << 0 << false << -1;
    QTest::newRow("mjpeg corrupt frame") << Codec::MJPEG << 3 << false << -1;
    QTest::newRow("h264 truncated") << Codec::H264 << -1 << true << -1;
    QTest::newRow("h264 outage from frame 4") << Codec::H264 << -1 << false << 4;
}

// Damage lands on the chosen recording only, and the seek index still
// describes the undamaged frames, as a recording cut off by a crash would.
// An outage moves the stamps of the frames after it, in the index and on the
// painted clock, and nothing else.
void TestZqFixture::damage()
{
    QFETCH(Codec, codec);
    QFETCH(int, corrupt_frame);
    QFETCH(bool, truncate);
    QFETCH(int, outage_frame);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Options o;
    o.output_parent = dir.path();
    // Two cameras with one recording each; damaged_recording 1 picks the second file written,
    // r.files[1].
    o.cameras = {1, 2};
    o.seconds_per_recording = 1;
    // 1 s at 10 fps gives 10 lines per file, 100 ms apart.
    o.fps = 10;
    o.gop = 5;
    o.codec = codec;
    o.corrupt_frame = corrupt_frame;
    o.truncate = truncate;
    o.outage_frame = outage_frame;
    // An outage adds 7 s to the stamp of each frame from outage_frame on.
    o.outage_seconds = 7;
    o.damaged_recording = 1;
    const Result r = write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.files.size(), 2);

    for (int i = 0; i < 2; ++i) {
        const WrittenFile& file = r.files[i];
        const bool damaged = i == 1;
        QString error;
        const QList<SeekLine> lines = read_seek_index(file.seek_path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lines.size(), 10);
        const qint64 described = lines.last().offset + lines.last().bytes;
        const qint64 on_disk = QFileInfo(file.data_path).size();
        QCOMPARE(file.truncated, damaged && truncate);
        // Truncation keeps half of the last frame: with a last frame of 1000 bytes, the file is
        // 500 bytes shorter than the index describes.
        QCOMPARE(on_disk, file.truncated ? described - lines.last().bytes + lines.last().bytes / 2 : described);
        QCOMPARE(file.corrupted_frame, damaged ? corrupt_frame : -1);
        for (int k = 0; k < lines.size(); ++k) {
            const bool later = damaged && outage_frame >= 0 && k >= outage_frame;
            // With start_time unset the test expects a start at 08:00:00. For example, frame 4 in
            // the outage row is 400 ms + 7000 ms, giving 08:00:07.400.
            const QString want = timestamp_text(o.dates.first(), 8 * 3600000 + k * 100 + (later ? 7000 : 0));
            QCOMPARE(lines[k].timestamp, want);
            // The writer's frame list must carry the same shifted times as the index.
            QCOMPARE(timestamp_text(file.date, file.frames[k].time_ms), want);
        }

        QFile data(file.data_path);
        QVERIFY(data.open(QIODevice::ReadOnly));
        // A fresh decoder for each file, fed its frames in order.
        Decoder dec(codec_id(codec));
        for (int k = 0; k < lines.size(); ++k) {
            QVERIFY(data.seek(lines[k].offset));
            const QByteArray bytes = data.read(lines[k].bytes);
            // Only the last frame of a truncated file reads short, and the loop stops there.
            const bool cut = file.truncated && k == lines.size() - 1;
            QCOMPARE(bytes.size() < lines[k].bytes, cut);
            if (cut)
                break;
            const QList<Decoded> pictures = dec.decode(&bytes);
            // Readable means exactly one picture whose pattern shows the frame's own index.
            const bool readable = pictures.size() == 1 && read_pattern(pictures.first().image).frame_index == k;
            // A corrupt frame must not show its picture and the frames before it must; frames
            // after it are not checked either way.
            if (k == file.corrupted_frame)
                QVERIFY2(!readable, "a corrupt frame still decodes to its picture");
            else if (file.corrupted_frame < 0 || k < file.corrupted_frame)
                QVERIFY2(readable, qPrintable(QStringLiteral("frame %1").arg(k)));
        }
    }
}

void TestZqFixture::stamps_data()
{
    QTest::addColumn<int>("fps");
    // A period of 0.0 leaves the period to follow from fps, as the 30 fps rows expect 1000 / 30
    // ms.
    QTest::addColumn<double>("period");
    QTest::addColumn<bool>("rounded");
    QTest::addColumn<int>("jitter");
    QTest::addColumn<int>("count");      // frames of a two-second recording
    QTest::addColumn<QList<int>>("at");  // frame indexes
    QTest::addColumn<QList<int>>("ms");  // their stamps after the start

    // 1000 / 30 = 33.33 ms: frame 2 at 66.67 is cut to 66 or rounded to 67, and frame 59 at
    // 1966.67 gives 1966 or 1967.
    QTest::newRow("30 fps cut") << 30 << 0.0 << false << 0 << 60 << QList<int>{1, 2, 3, 59} << QList<int>{33, 66, 100, 1966};
    QTest::newRow("30 fps rounded") << 30 << 0.0 << true << 0 << 60 << QList<int>{1, 2, 3, 59} << QList<int>{33, 67, 100, 1967};
    // An 80 ms period gives 25 frames in 2 s, even though fps says 12.
    QTest::newRow("12.5 fps") << 12 << 80.0 << false << 0 << 25 << QList<int>{1, 24} << QList<int>{80, 1920};
    // At 40.016 ms, frame 25 at 1000.4 and frame 49 at 1960.784 are cut to 1000 and 1960.
    QTest::newRow("25 fps, clock 0.04 % slow") << 25 << 40.016 << false << 0 << 50 << QList<int>{1, 25, 49}
                                               << QList<int>{40, 1000, 1960};
    // Rounding a 40.6 ms period: 40.6, 81.2 and 1989.4 become 41, 81 and 1989.
    QTest::newRow("rounded period") << 25 << 40.6 << true << 0 << 50 << QList<int>{1, 2, 49} << QList<int>{41, 81, 1989};
    // A 1 ms jitter on a 40 ms period: frames 0 to 3, due at 0, 40, 80 and 120, become 1, 39, 80
    // and 121, a cycle of late, early, on time. Frame 49 (49 % 3 = 1) is early, 1960 − 1.
    QTest::newRow("25 fps, 1 ms late, early, on time") << 25 << 0.0 << false << 1 << 50 << QList<int>{0, 1, 2, 3, 49}
                                                       << QList<int>{1, 39, 80, 121, 1959};
}

// Stamps as cameras write them: cut or rounded to the millisecond, at a
// period that is not a whole number of milliseconds.
void TestZqFixture::stamps()
{
    QFETCH(int, fps);
    QFETCH(double, period);
    QFETCH(bool, rounded);
    QFETCH(int, jitter);
    QFETCH(int, count);
    QFETCH(QList<int>, at);
    QFETCH(QList<int>, ms);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Options o;
    o.output_parent = dir.path();
    o.seconds_per_recording = 2;
    o.size = QSize(32, 32);
    o.fps = fps;
    o.gop = 10;
    o.stamp_period_ms = period;
    o.round_stamps = rounded;
    o.stamp_jitter_ms = jitter;
    o.threads = 1;
    const Result r = write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    const WrittenFile& file = r.files.first();
    QCOMPARE(file.frame_count, count);
    QString error;
    const QList<SeekLine> lines = read_seek_index(file.seek_path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(lines.size(), count);
    const qint64 start = o.start_time.msecsSinceStartOfDay();
    for (int k = 0; k < at.size(); ++k) {
        // Both the writer's frame time and the index line are compared, each relative to the
        // default start time.
        QCOMPARE(file.frames[at[k]].time_ms - start, qint64(ms[k]));
        QCOMPARE(lines[at[k]].timestamp, timestamp_text(o.dates.first(), start + ms[k]));
    }
}

void TestZqFixture::named_damages_data()
{
    QTest::addColumn<QString>("name");
    // One row for each damage name the library lists, so every listed damage gets tested.
    for (const QString& name : damage_names())
        QTest::newRow(qPrintable(name)) << name;
}

// Each named damage does to the recording what its name says and nothing else: read back with
// this test's own reader of seek lines, the bytes compared with those written.
void TestZqFixture::named_damages()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Options o;
    o.output_parent = dir.path();
    // A start at 08:01:00, so the copy folder one second earlier is named 080059.
    o.start_time = QTime(8, 1, 0);
    o.seconds_per_recording = 2;
    o.size = QSize(32, 32);
    // 2 s at 10 fps with gop 5 gives 20 lines, with keyframes at 0, 5, 10 and 15.
    o.fps = 10;
    o.gop = 5;
    o.threads = 1;
    const Result r = write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    const WrittenFile& f = r.files.first();
    QFile seekFile(f.seek_path);
    QVERIFY(seekFile.open(QIODevice::ReadOnly));
    // The raw bytes of both files before the damage, for byte-exact comparison afterwards.
    const QByteArray seekBefore = seekFile.readAll();
    seekFile.close();
    QFile dataFile(f.data_path);
    QVERIFY(dataFile.open(QIODevice::ReadOnly));
    const QByteArray dataBefore = dataFile.readAll();
    dataFile.close();
    QString error;
    const QList<SeekLine> before = read_seek_index(f.seek_path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(before.size(), 20);

    const DamageResult d = damage_recording(f, name);
    QVERIFY2(d.ok, qPrintable(d.error));

    auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray seekAfter = bytes(f.seek_path);
    const QByteArray dataAfter = bytes(f.data_path);
    // Frame 10 opens the second second; its offset splits the data file into the first second and
    // the rest.
    const qint64 second = before.at(10).offset; // the keyframe of the second second
    const bool seekDamage = name.startsWith(QLatin1String("seek index"));
    const bool dataDamage = name.startsWith(QLatin1String("data"));
    // Only data damages may change the data file.
    if (!dataDamage)
        QCOMPARE(dataAfter, dataBefore);
    // The seek file must stay as written for data damages and for the cut copy; the other damages
    // not named after the seek index (stamps, entries, flags) rewrite it.
    if (!seekDamage && (dataDamage || name == QLatin1String("cut copy in another folder")))
        QCOMPARE(seekAfter, seekBefore);
    // Only the cut copy makes new files.
    QCOMPARE(d.made.isEmpty(), name != QLatin1String("cut copy in another folder"));

    if (name == QLatin1String("seek index empty")) {
        QVERIFY(QFileInfo::exists(f.seek_path));
        QCOMPARE(seekAfter.size(), 0);
    } else if (name == QLatin1String("seek index cut mid-line")) {
        QVERIFY(seekAfter.size() > 0 && seekAfter.size() < seekBefore.size());
        QVERIFY(seekBefore.startsWith(seekAfter));
        // The cut is inside a line, not at a line boundary: the kept bytes do not end in a line
        // feed, and the next original byte is not one either.
        QVERIFY(!seekAfter.endsWith('\n') && seekBefore.at(seekAfter.size()) != '\n');
    } else if (name == QLatin1String("seek index missing")) {
        QVERIFY(!QFileInfo::exists(f.seek_path));
    } else if (name == QLatin1String("data empty")) {
        QVERIFY(QFileInfo::exists(f.data_path));
        QCOMPARE(dataAfter.size(), 0);
    } else if (name == QLatin1String("data cut halfway")) {
        QCOMPARE(dataAfter, dataBefore.left(dataBefore.size() / 2));
    } else if (name == QLatin1String("data missing")) {
        QVERIFY(!QFileInfo::exists(f.data_path));
    } else if (name == QLatin1String("data zeros")) {
        QCOMPARE(dataAfter, QByteArray(dataBefore.size(), '\0'));
    } else if (name == QLatin1String("data zeros first second")) {
        QCOMPARE(dataAfter, QByteArray(second, '\0') + dataBefore.mid(second));
    } else if (name == QLatin1String("data zeros after first second")) {
        QCOMPARE(dataAfter, dataBefore.left(second) + QByteArray(dataBefore.size() - second, '\0'));
    } else if (name == QLatin1String("data zeros in a keyframe")) {
        // Half of frame 10 is zeroed, starting at its first byte.
        const qint64 half = before.at(10).bytes / 2;
        QCOMPARE(dataAfter, dataBefore.left(second) + QByteArray(half, '\0') + dataBefore.mid(second + half));
    } else if (name == QLatin1String("entry size garbled")) {
        // The keyframe of the second second: only the first byte of its size changed.
        const QList<QByteArray> was = seekBefore.trimmed().split('\n');
        const QList<QByteArray> now = seekAfter.trimmed().split('\n');
        QCOMPARE(now.size(), was.size());
        for (int k = 0; k < was.size(); ++k) {
            QByteArray line = was[k];
            if (k == 10)
                line[line.lastIndexOf(':') + 1] = '#';
            QCOMPARE(now[k], line);
        }
    } else if (name == QLatin1String("entry stamp garbled")) {
        // The entry before the keyframe of the second second: only the last digit of its stamp.
        const QList<QByteArray> was = seekBefore.trimmed().split('\n');
        const QList<QByteArray> now = seekAfter.trimmed().split('\n');
        QCOMPARE(now.size(), was.size());
        for (int k = 0; k < was.size(); ++k) {
            QByteArray line = was[k];
            if (k == 9)
                line[line.indexOf(':') - 1] = 'x';
            QCOMPARE(now[k], line);
        }
    } else if (name == QLatin1String("keyframe flags 01")) {
        // Compared as raw lines, because read_seek_index rejects these lines: its pattern allows a
        // single key digit.
        const QList<QByteArray> was = seekBefore.trimmed().split('\n');
        const QList<QByteArray> now = seekAfter.trimmed().split('\n');
        QCOMPARE(now.size(), was.size());
        for (int k = 0; k < was.size(); ++k) {
            QList<QByteArray> fields = was[k].split(':');
            // Field 4 is the key flag, after stamp, videoN, codec and size, and before bytes.
            if (fields[4] == "1")
                fields[4] = "01";
            QCOMPARE(now[k], fields.join(':'));
        }
    } else if (name == QLatin1String("cut copy in another folder")) {
        // The copy goes into a sibling start-time folder, 080059, next to the recording's own
        // folder.
        const QString folder = QDir::cleanPath(QFileInfo(f.data_path).absolutePath() + QStringLiteral("/../080059"));
        const QString copy = folder + QLatin1Char('/') + QFileInfo(f.data_path).fileName();
        QCOMPARE(d.made, (QStringList{copy, folder + QLatin1Char('/') + QFileInfo(f.seek_path).fileName()}));
        const QList<SeekLine> lines = read_seek_index(d.made.at(1), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lines.size(), 10);
        // The copy holds exactly the first second, frames 0 to 9, and its index holds those 10
        // lines with their stamps.
        QCOMPARE(bytes(copy), dataBefore.left(second));
        for (int k = 0; k < 10; ++k)
            QCOMPARE(lines[k].timestamp, before[k].timestamp);
    } else {
        // The stamps alone, each as the name says; the other fields as written.
        const QList<SeekLine> after = read_seek_index(f.seek_path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(after.size(), before.size());
        const qint64 start = o.start_time.msecsSinceStartOfDay();
        const QDate day = o.dates.first();
        for (int k = 0; k < after.size(); ++k) {
            QCOMPARE(after[k].bytes, before[k].bytes);
            QCOMPARE(after[k].key, before[k].key);
            // The undamaged stamp of frame k: start plus k × 100 ms.
            const qint64 own = start + k * 100;
            QString want = timestamp_text(day, own);
            // Examples: "repeated" gives frame 13 the stamp of frame 12; "bunched" stamps frames
            // 16 to 19 at 1900 to 1903 ms; "stepped back" puts frame 10 at frame 0's stamp; "years
            // off" puts 9999 in place of the year digits of odd frames.
            if (name == QLatin1String("stamps reversed"))
                want = before[after.size() - 1 - k].timestamp;
            else if (name == QLatin1String("stamps repeated") && k % 10 == 3)
                want = timestamp_text(day, own - 100);
            else if (name == QLatin1String("stamps bunched after a stall") && k % 10 >= 6)
                want = timestamp_text(day, start + (k / 10) * 1000 + 900 + (k % 10 - 6));
            else if (name == QLatin1String("clock stepped back") && k >= 10)
                want = timestamp_text(day, own - 1000);
            else if (name == QLatin1String("keyframes a day apart"))
                want = timestamp_text(day.addDays(k), own);
            else if (name == QLatin1String("half the stamps years off") && k % 2 == 1)
                want = QStringLiteral("9999") + timestamp_text(day, own).mid(4);
            else if (name == QLatin1String("stamped 2000-01-01"))
                want = timestamp_text(QDate(2000, 1, 1), own);
            else if (name == QLatin1String("stamped a day ahead"))
                want = timestamp_text(day.addDays(1), own);
            QCOMPARE(after[k].timestamp, want);
        }
    }
}

void TestZqFixture::refused_options_data()
{
    // field names the option the row spoils; value is parsed per field below.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    QTest::newRow("root id too short") << "root" << "zqcore_0a1b-2c3d-4e5f-678";
    QTest::newRow("root id not hex") << "root" << "zqcore_0a1b-2c3d-4e5f-678g";
    QTest::newRow("odd width") << "size" << "321x240";
    // 23:59:59 plus a 2 s recording would run past midnight; the value text is only a label.
    QTest::newRow("past midnight") << "start" << "23:59:59 for 2 s";
    QTest::newRow("corrupt frame beyond the end") << "corrupt" << "25";
    QTest::newRow("damaged recording missing") << "damaged" << "1";
    QTest::newRow("outage after the last frame") << "outage" << "25";
    QTest::newRow("outage of no length") << "outage-seconds" << "0";
    QTest::newRow("stamp period under a millisecond") << "stamp-period" << "0.5";
    QTest::newRow("stamp period not a number") << "stamp-period" << "nan";
    QTest::newRow("jitter of half the period") << "stamp-jitter" << "20";
    QTest::newRow("negative jitter") << "stamp-jitter" << "-1";
}

// A bad request fails with a message and writes nothing, rather than leaving
// a half-made folder that a test would take for a fixture.
void TestZqFixture::refused_options()
{
    QFETCH(QString, field);
    QFETCH(QString, value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Options o;
    o.output_parent = dir.path();
    o.seconds_per_recording = 1;
    if (field == "root")
        o.root_id = value;
    else if (field == "size")
        o.size = QSize(value.section('x', 0, 0).toInt(), value.section('x', 1, 1).toInt());
    else if (field == "start") {
        o.start_time = QTime(23, 59, 59);
        o.seconds_per_recording = 2;
    }
    else if (field == "corrupt")
        o.corrupt_frame = value.toInt();
    else if (field == "damaged") {
        o.truncate = true;
        o.damaged_recording = value.toInt();
    }
    else if (field == "outage") {
        o.outage_frame = value.toInt();
        o.outage_seconds = 5;
    }
    else if (field == "stamp-period")
        o.stamp_period_ms = value == "nan" ? qQNaN() : value.toDouble();
    else if (field == "stamp-jitter")
        o.stamp_jitter_ms = value.toInt();
    else if (field == "outage-seconds") {
        o.outage_frame = 3;
        o.outage_seconds = value.toInt();
    }
    const Result r = write(o);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    // Nothing at all may be left in the output parent, not even an empty root folder.
    QVERIFY(QDir(dir.path()).isEmpty());
}

// Plain pictures, and a null image, must never read as a valid pattern.
void TestZqFixture::pattern_rejects_other_pictures()
{
    QImage black(320, 240, QImage::Format_RGB32);
    black.fill(Qt::black);
    QVERIFY(!read_pattern(black).valid);
    QImage grey(320, 240, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    QVERIFY(!read_pattern(grey).valid);
    QVERIFY(!read_pattern(QImage()).valid);
}

void TestZqFixture::command_line_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");

    // A leap day that exists; the impossible-date row uses the same day in a year without one.
    QTest::newRow("two cameras, second stream")
        << QStringList{"--root-id", "1234-abcd-0000-ffff", "--date", "2024-02-29", "--cameras", "5,6", "--start",
                       "120000", "--minutes", "2", "--seconds-per-file", "1", "--gap-seconds", "2", "--size", "64x48",
                       "--fps", "5", "--gop", "5", "--codec", "mpeg4", "--second-stream"}
        << true;
    QTest::newRow("unknown codec") << QStringList{"--codec", "vp8"} << false;
    QTest::newRow("impossible date") << QStringList{"--date", "2023-02-29"} << false;
    // 126000 has minute 60.
    QTest::newRow("bad start") << QStringList{"--start", "126000"} << false;
    QTest::newRow("stamp period under a millisecond") << QStringList{"--stamp-period", "0.5", "--round-stamps"} << false;
    QTest::newRow("jitter of half the period") << QStringList{"--fps", "25", "--stamp-jitter", "20"} << false;
    QTest::newRow("unknown damage") << QStringList{"--damage", "data burnt"} << false;
    QTest::newRow("damage of a recording not written") << QStringList{"--damage", "data zeros", "--damaged-recording", "1"}
                                                       << false;
}

void TestZqFixture::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);

    // Path to the built tool, taken from the environment; without it the test is skipped.
    const QString tool = qEnvironmentVariable("ZQ_FIXTURE_TOOL");
    if (tool.isEmpty())
        QSKIP("ZQ_FIXTURE_TOOL is not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess p;
    // --out always comes first, pointing at the temporary folder.
    p.start(tool, QStringList{"--out", dir.path()} + args);
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // An exit code of 0 must match the row's ok.
    QCOMPARE(p.exitCode() == 0, ok);
    if (!ok) {
        // On refusal the message goes to stderr with the tool's prefix, and stdout stays empty.
        QVERIFY(err.contains(QLatin1String("zqfixture: ")));
        QVERIFY(out.isEmpty());
        return;
    }
    const QString root = QDir(dir.path()).absoluteFilePath(QStringLiteral("zqcore_1234-abcd-0000-ffff"));
    // On success stdout is exactly the root path, which is zqcore_ followed by the given root id.
    QCOMPARE(out, root);
    // Recordings start at 12:00:00 and 12:00:03: a 1 s file plus a 2 s gap.
    for (const char* name : {"2024-02-29/120000/5_20240229_120000", "2024-02-29/120000/6_20240229_120000",
                             "2024-02-29/120003/5_20240229_120003", "2024-02-29/120003/6_20240229_120003"}) {
        QString error;
        const QList<SeekLine> lines = read_seek_index(root + "/" + name + ".zqseek", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // 1 s at 5 fps with the second stream gives 5 frames, so 10 lines.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[1].stream, 2);
        // The second-stream line is at half the 64x48 main size.
        QCOMPARE(lines[1].size, QSize(32, 24));
        // The data file ends exactly where the last line says.
        QCOMPARE(QFileInfo(root + "/" + name + ".zqvideo").size(), lines.last().offset + lines.last().bytes);
    }
}

QTEST_GUILESS_MAIN(TestZqFixture)
#include "test_zqfixture.moc"
