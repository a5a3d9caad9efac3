#include "export/export_format.h"
#include "export/zq_stream_encoder.h"
#include "media_probe.h"
#include "tools/zqfixture/lib/fixture_picture.h"

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// A planar 4:2:0 picture filled with one grey level plus a moving block, so
// every frame differs.
AVFrame* make_picture(int width, int height, int index, int grey = 128, AVPixelFormat fmt = AV_PIX_FMT_YUV420P)
{
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < height; ++y)
        memset(f->data[0] + y * f->linesize[0], grey, size_t(width));
    const int ch = (height + 1) / 2, cw = (width + 1) / 2;
    for (int y = 0; y < ch; ++y) {
        memset(f->data[1] + y * f->linesize[1], 128, size_t(cw));
        memset(f->data[2] + y * f->linesize[2], 128, size_t(cw));
    }
    const int bx = (index * 7) % qMax(1, width - 16);
    for (int y = height / 2; y < qMin(height, height / 2 + 16); ++y)
        memset(f->data[0] + y * f->linesize[0] + bx, 235, 16);
    return f;
}

// Random pixels: large coded frames, for the file-size limit case.
AVFrame* make_noise(int width, int height, quint32 seed)
{
    AVFrame* f = make_picture(width, height, 0);
    quint32 s = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            f->data[0][y * f->linesize[0] + x] = uint8_t(s >> 24);
        }
    return f;
}

QString stamp(int frame, int fps, qint64 extraMs = 0)
{
    const qint64 ms = 10LL * 3600000 + qint64(frame) * 1000 / fps + extraMs;
    return QDate(2024, 3, 5).toString(QStringLiteral("yyyyMMdd")) + QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HHmmsszzz"));
}

bool encode_all(ZQStreamEncoder& enc, int count, int width, int height, int fps)
{
    for (int i = 0; i < count; ++i) {
        AVFrame* f = make_picture(width, height, i);
        const bool ok = enc.encode_frame(f, width, height, stamp(i, fps), QStringLiteral("Entrée"), i);
        av_frame_free(&f);
        if (!ok)
            return false;
    }
    return true;
}

// Picture k of a run, with the fixture's pattern so that it can be told
// apart once decoded.
AVFrame* make_pattern_picture(int width, int height, int k)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    ZQFixture::PicturePainter painter(width, height, false);
    painter.paint_background(f);
    ZQFixture::PatternValue v;
    v.camera = 1;
    v.frame_index = k;
    painter.paint(f, v, QByteArray(), QByteArray());
    return f;
}

// Stamps every period ms from 0 (count of them), moved by jitter ms late,
// early or on time in turn.
QList<qint64> regular(int count, qint64 period, qint64 from = 0, qint64 jitter = 0)
{
    QList<qint64> l;
    for (int k = 0; k < count; ++k)
        l << from + k * period + QList<qint64>{jitter, -jitter, 0}.at(k % 3);
    return l;
}

} // namespace

class TestStreamEncoder : public QObject
{
    Q_OBJECT
private slots:
    void tables_data();
    void tables();
    void formats_data();
    void formats();
    void odd_size();
    void size_change_mid_export();
    void band_pixels();
    void band_text_inside_the_picture_data();
    void band_text_inside_the_picture();
    void gaps_stay_time();
    void fixed_rate_slots_data();
    void fixed_rate_slots();
    void refused_outputs_data();
    void refused_outputs();
    void failing_write_removes_output();
};

void TestStreamEncoder::tables_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("codec");
    QTest::newRow("mjpeg") << "MJPEG (.avi)" << "mjpeg";
    QTest::newRow("empty") << "" << "libx264";
    QTest::newRow("lower case") << "h.265 (.mp4)" << "hevc";
    QTest::newRow("two labels: table order") << "AV1 or VP9" << "vp9";
    QTest::newRow("raw") << "RAW (zqcore format)" << "raw";
}

void TestStreamEncoder::tables()
{
    QFETCH(QString, text);
    QFETCH(QString, codec);
    QCOMPARE(find_export_format(text).codec, codec);
    QCOMPARE(export_error::error_text(0), QStringLiteral("Erreur inconnue."));
    QCOMPARE(export_error::error_text(-35), QStringLiteral("Erreur inconnue."));
    QCOMPARE(export_error::error_text(1), QStringLiteral("Erreur inconnue."));
    QCOMPARE(export_error::error_text(5), QStringLiteral("Erreur inconnue."));
    QCOMPARE(export_error::error_text(-1), QStringLiteral("Heure de début d'exportation introuvable."));
    QCOMPARE(export_error::error_text(-10), QStringLiteral("L'intervalle selectionnée ne contient pas de vidéo."));
    QCOMPARE(export_error::error_text(-19), QStringLiteral("REMUX : Echec de copie des paramêtres"));
    QCOMPARE(export_error::error_text(-34), QStringLiteral("Arrêt de l'utilisateur."));
    QCOMPARE(export_format_tags(), QStringList({"H264", "H265", "MJPEG", "VP9", "AV1", "RAW"}));
}

void TestStreamEncoder::formats_data()
{
    QTest::addColumn<QString>("codecName");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("container");
    QTest::newRow("h264") << "libx264" << ".mp4" << "h264" << "mov,mp4";
    QTest::newRow("hevc") << "hevc" << ".mp4" << "hevc" << "mov,mp4";
    QTest::newRow("mjpeg") << "mjpeg" << ".avi" << "mjpeg" << "avi";
    QTest::newRow("vp9") << "vp9" << ".webm" << "vp9" << "matroska,webm";
    QTest::newRow("av1") << "av1" << ".mkv" << "av1" << "matroska,webm";
    QTest::newRow("h264 without extension: raw h264") << "libx264" << "" << "h264" << "h264";
}

// Every packet the encoder holds back must reach the file (drained before
// the trailer), the first frame starts at 0 and the rate is the one given.
void TestStreamEncoder::formats()
{
    QFETCH(QString, codecName);
    QFETCH(QString, extension);
    QFETCH(QString, codec);
    QFETCH(QString, container);
    QTemporaryDir dir;
    const QString out = dir.filePath("clip" + extension);
    const int count = 25;
    {
        ZQStreamEncoder enc;
        QVERIFY(enc.init_encoder(out, codecName, 2048, 10.0, 320, 240, false, "normal", AV_PIX_FMT_YUV420P));
        QVERIFY(!QFile::exists(out)); // written under a temporary name until the end
        QVERIFY(encode_all(enc, count, 320, 240, 10));
        QVERIFY(enc.end_encoding());
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip" + extension});
    const MediaProbe p = probe_media(out);
    QVERIFY(p.ok);
    QVERIFY2(p.container.startsWith(container), qPrintable(p.container));
    QCOMPARE(p.codec, codec);
    QCOMPARE(p.frames, count);
    QCOMPARE(p.width, 320);
    if (!extension.isEmpty()) {
        QVERIFY2(qAbs(p.start) < 1e-6, qPrintable(QString::number(p.start)));
        QVERIFY2(qAbs(p.rate - 10.0) < 0.01, qPrintable(QString::number(p.rate)));
        QVERIFY2(qAbs(p.duration - 2.5) < 0.11, qPrintable(QString::number(p.duration)));
    }
}

void TestStreamEncoder::odd_size()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("odd.mp4");
    ZQStreamEncoder enc;
    QVERIFY(enc.init_encoder(out, "libx264", 0, 10, 321, 241, true, "small", AV_PIX_FMT_YUV420P));
    QCOMPARE(enc.output_width(), 320);
    QCOMPARE(enc.output_height(), 240);
    QVERIFY(encode_all(enc, 5, 321, 241, 10));
    QVERIFY(enc.end_encoding());
    const MediaProbe p = probe_media(out);
    QCOMPARE(p.frames, 5);
    QCOMPARE(p.width, 320);
    QCOMPARE(p.height, 240);
}

// A larger picture (and another format) in the middle must be scaled from its
// own size: under AddressSanitizer an overrun of the first size shows here.
void TestStreamEncoder::size_change_mid_export()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("change.mkv");
    ZQStreamEncoder enc;
    QVERIFY(enc.init_encoder(out, "raw", 0, 10, 160, 120, true, "normal", AV_PIX_FMT_YUV420P));
    for (int i = 0; i < 6; ++i) {
        AVFrame* f = i < 2 ? make_picture(160, 120, i) : i < 4 ? make_picture(640, 480, i, 128, AV_PIX_FMT_YUV422P)
                                                                 : make_picture(64, 48, i);
        QVERIFY(enc.encode_frame(f, f->width, f->height, stamp(i, 10), QString(), i));
        av_frame_free(&f);
    }
    QVERIFY(!enc.encode_frame(nullptr, 160, 120, stamp(7, 10), QString(), 7));
    QVERIFY(enc.end_encoding());
    const MediaProbe p = probe_media(out);
    QCOMPARE(p.frames, 6);
    QCOMPARE(p.width, 160);
}

// The band covers the top rows with black and white text; below it the
// picture is untouched (lossless raw output read back).
void TestStreamEncoder::band_pixels()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("band.mkv");
    ZQStreamEncoder enc;
    QVERIFY(enc.init_encoder(out, "raw", 0, 10, 320, 240, true, "large", AV_PIX_FMT_YUV420P));
    QCOMPARE(enc.font_size(), 20);
    AVFrame* f = make_picture(320, 240, 0, 128);
    QVERIFY(enc.encode_frame(f, 320, 240, "20240305101500123", "Entrée", 0));
    av_frame_free(&f);
    QVERIFY(enc.end_encoding());

    AVFormatContext* fc = nullptr;
    QVERIFY(avformat_open_input(&fc, out.toLocal8Bit().constData(), nullptr, nullptr) >= 0);
    AVPacket* pkt = av_packet_alloc();
    QVERIFY(av_read_frame(fc, pkt) >= 0);
    // rawvideo yuv420p: the Y plane comes first, 320 bytes a row.
    const uint8_t* y = pkt->data;
    int bright = 0, black = 0;
    for (int row = 0; row < 20; ++row)
        for (int x = 0; x < 320; ++x) {
            const int v = y[row * 320 + x];
            bright += v > 180;
            black += v < 30;
        }
    QVERIFY2(black > 320 * 10, qPrintable(QString::number(black)));
    QVERIFY2(bright > 20, qPrintable(QString::number(bright)));
    // Well below the band the grey is unchanged.
    for (int x = 0; x < 320; x += 17)
        QCOMPARE(int(y[100 * 320 + x]), 128);
    av_packet_free(&pkt);
    avformat_close_input(&fc);

    QCOMPARE(ZQStreamEncoder::band_text("20240305101500123", "Entrée"),
             QStringLiteral("Entrée | 2024-03-05 10:15:00:123"));
    QCOMPARE(ZQStreamEncoder::band_text("garbage", QString()), QStringLiteral("garbage"));
}

void TestStreamEncoder::band_text_inside_the_picture_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("overlay");
    // The export burns the camera's name before the time.
    QTest::newRow("320x240, Moyen") << 320 << 240 << "normal" << "CAMERA 1";
    QTest::newRow("320x240, Moyen, a camera named") << 320 << 240 << "normal" << "Parking entrée nord";
    QTest::newRow("320x240, XL") << 320 << 240 << "extralarge" << "CAMERA 1";
    QTest::newRow("160x90, Moyen") << 160 << 90 << "normal" << "CAMERA 1";
    QTest::newRow("176x144, Grand, long name") << 176 << 144 << "large" << QString(80, QLatin1Char('W'));
    QTest::newRow("1920x1080, Moyen") << 1920 << 1080 << "normal" << "CAMERA 1";
}

// The burned-in time is drawn whole inside the picture at any size: no lit pixel on the picture's
// last columns or on the band's last row (a text cut at the right or the bottom leaves its strokes
// there), and its time is whole (before, at 320x240 with "Moyen" the band was cut at the right).
void TestStreamEncoder::band_text_inside_the_picture()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, size);
    QFETCH(QString, overlay);
    QTemporaryDir dir;
    const QString out = dir.filePath("band.mkv");
    ZQStreamEncoder enc;
    QVERIFY(enc.init_encoder(out, "raw", 0, 10, width, height, true, size, AV_PIX_FMT_YUV420P));
    AVFrame* f = make_picture(width, height, 0, 60);
    const QString stampText = QStringLiteral("20240305101500123");
    QVERIFY(enc.encode_frame(f, width, height, stampText, overlay, 0));
    av_frame_free(&f);
    QVERIFY(enc.end_encoding());

    AVFormatContext* fc = nullptr;
    QVERIFY(avformat_open_input(&fc, out.toLocal8Bit().constData(), nullptr, nullptr) >= 0);
    AVPacket* pkt = av_packet_alloc();
    QVERIFY(av_read_frame(fc, pkt) >= 0);
    const uint8_t* y = pkt->data;
    // The band: the rows at the top where the picture's grey of 60 no longer shows.
    int band = 0;
    while (band < height) {
        int grey = 0;
        for (int x = 0; x < width; ++x)
            grey += qAbs(int(y[band * width + x]) - 60) <= 6;
        if (grey > width / 2)
            break;
        ++band;
    }
    int left = width, right = -1, bottom = -1;
    for (int row = 0; row < qMin(band, height / 2); ++row)
        for (int x = 0; x < width; ++x)
            if (y[row * width + x] > 100) {
                left = qMin(left, x);
                right = qMax(right, x);
                bottom = qMax(bottom, row);
            }
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    QVERIFY2(right >= 0, "no text in the band");
    QVERIFY2(right < width - 2, qPrintable(QStringLiteral("the text reaches column %1 of %2").arg(right).arg(width)));
    QVERIFY2(bottom < band - 1, qPrintable(QStringLiteral("the text reaches row %1 of a band of %2").arg(bottom).arg(band)));
    QVERIFY2(band <= height / 4 + 1, qPrintable(QString::number(band)));

    // The rectangle the text is drawn in holds it whole, within the band and the picture, and the
    // time at its end is kept.
    const ZQStreamEncoder::BandLayout layout =
        ZQStreamEncoder::band_layout(width, height, enc.font_size(), ZQStreamEncoder::band_text(stampText, overlay));
    QVERIFY(layout.text.endsWith(QStringLiteral("2024-03-05 10:15:00:123")));
    const QImage device(1, 1, QImage::Format_RGB32);
    const QRect needed = QFontMetrics(layout.font, &device).boundingRect(layout.textRect, Qt::AlignLeft | Qt::AlignTop,
                                                                         layout.text);
    QVERIFY2(layout.textRect.contains(needed), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5,%6 %7x%8 (%9)").arg(needed.x()).arg(needed.y()).arg(needed.width()).arg(needed.height()).arg(layout.textRect.x()).arg(layout.textRect.y()).arg(layout.textRect.width()).arg(layout.textRect.height()).arg(layout.text)));
    QVERIFY(QRect(0, 0, width, layout.bandHeight).contains(layout.textRect));
    // On a large picture the chosen size stands.
    if (width >= 1920)
        QCOMPARE(layout.font.pointSize(), enc.font_size());
}

// Presentation times follow the frames' timestamps: a one-second hole in the
// recording stays a one-second hole in the file.
void TestStreamEncoder::gaps_stay_time()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("gap.mkv");
    ZQStreamEncoder enc;
    QVERIFY(enc.init_encoder(out, "libx264", 0, 10, 160, 120, false, "", AV_PIX_FMT_YUV420P));
    for (int i = 0; i < 10; ++i) {
        AVFrame* f = make_picture(160, 120, i);
        QVERIFY(enc.encode_frame(f, 160, 120, stamp(i, 10, i >= 5 ? 1000 : 0), QString(), i));
        av_frame_free(&f);
    }
    QVERIFY(enc.end_encoding());
    const MediaProbe p = probe_media(out);
    QCOMPARE(p.frames, 10);
    QVERIFY2(qAbs(p.duration - 2.0) < 0.11, qPrintable(QString::number(p.duration)));
    QCOMPARE(ZQStreamEncoder::rate_for(0).num, 25);
    QCOMPARE(ZQStreamEncoder::rate_for(1000).num, 120);
    QCOMPARE(ZQStreamEncoder::rate_for(12.5).num, 25);
    QCOMPARE(ZQStreamEncoder::rate_for(12.5).den, 2);
}

void TestStreamEncoder::fixed_rate_slots_data()
{
    QTest::addColumn<QString>("codecName");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QList<qint64>>("stamps"); // ms from the first picture, one per picture
    QTest::addColumn<int>("droppedIndex");     // the picture its stamp leaves without a period, or -1
    QTest::addColumn<int>("lateIndex");        // the picture a step back puts in the next free period, or -1
    const QList<qint64> slowFast = regular(5, 200) + regular(25, 40, 2000);
    const QList<qint64> jittered = regular(50, 40, 1, 1);
    QList<qint64> twice = regular(30, 40);
    twice.insert(10, twice.at(9));
    QList<qint64> back = regular(30, 40);
    back[10] = back.at(9) - 500;
    QList<qint64> ahead = regular(30, 40);
    ahead[10] = ahead.at(10) + 500;
    QTest::newRow("AVI, 5 then 25 fps") << "mjpeg" << ".avi" << slowFast << -1 << -1;
    QTest::newRow("AVI, 25 fps stamped 1 ms off") << "mjpeg" << ".avi" << jittered << -1 << -1;
    QTest::newRow("AVI, one stamp twice") << "mjpeg" << ".avi" << twice << -1 << -1;
    QTest::newRow("AVI, a stamp half a second back") << "mjpeg" << ".avi" << back << -1 << 10;
    QTest::newRow("AVI, a stamp half a second ahead") << "mjpeg" << ".avi" << ahead << 10 << -1;
    QTest::newRow("bare MJPEG, 5 then 25 fps") << "mjpeg" << "" << slowFast << -1 << -1;
    QTest::newRow("bare MJPEG, 25 fps stamped 1 ms off") << "mjpeg" << "" << jittered << -1 << -1;
    QTest::newRow("bare H.264, 5 then 25 fps") << "libx264" << "" << slowFast << -1 << -1;
    // More empty periods than AVI takes in a row (60,000): the picture before is written again.
    const QList<qint64> farApart = regular(25, 40) + regular(25, 40, 45 * 60000);
    QTest::newRow("AVI, 45 min apart") << "mjpeg" << ".avi" << farApart << -1 << -1;
    QTest::newRow("AVI of MPEG-4 part 2, 45 min apart") << "mpeg4" << ".avi" << farApart << -1 << -1;
}

// In a file of one rate (25 fps here), every picture is there, in order, and
// each shows within one period of its own time: a stamp a millisecond off
// its period keeps its own slot, a second picture of one period takes the
// next, a slower part holds each picture over several periods (AVI with
// empty chunks, a bare stream by repeating it, AVI too after 50,000 empty
// chunks: it refuses more in a row). A stamp that runs back (a clock step
// back) puts its picture in the next free period, after the one before it.
// Only a stamp far ahead of the pictures on both sides of it leaves its
// picture without a period: it is left out, and counted, and the clock goes on.
void TestStreamEncoder::fixed_rate_slots()
{
    QFETCH(QString, codecName);
    QFETCH(QString, extension);
    QFETCH(QList<qint64>, stamps);
    QFETCH(int, droppedIndex);
    QFETCH(int, lateIndex);
    QTemporaryDir dir;
    const QString out = dir.filePath("slots" + extension);
    QVERIFY(ZQStreamEncoder::fixed_rate_output(out, codecName));
    ZQStreamEncoder enc;
    QVERIFY(enc.init_encoder(out, codecName, 0, 25.0, 320, 240, false, QString(), AV_PIX_FMT_YUV420P));
    QVERIFY(!enc.variable_rate());
    for (int k = 0; k < stamps.size(); ++k) {
        AVFrame* f = make_pattern_picture(320, 240, k);
        const bool ok = enc.encode_frame(f, 320, 240, stamp(0, 25, 1000 + stamps.at(k)), QString(), k);
        av_frame_free(&f);
        QVERIFY(ok);
    }
    QVERIFY(enc.end_encoding());
    QCOMPARE(enc.frames_encoded(), int(stamps.size()) - (droppedIndex < 0 ? 0 : 1));
    QCOMPARE(enc.frames_dropped(), droppedIndex < 0 ? 0 : 1);

    const bool bare = extension.isEmpty();
    const QList<DecodedPicture> pictures = decode_pictures(out);
    const qint64 first = stamps.first();
    int expected = 0; // the next picture not shown yet
    for (int i = 0; i < pictures.size(); ++i) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(pictures.at(i).image);
        QVERIFY(v.valid);
        // A bare stream has no times: a picture's place in it is its time.
        const double at = bare ? i / 25.0 : pictures.at(i).time;
        if (v.frame_index == expected - 1 && (bare || at - pictures.at(i - 1).time >= 1000))
            continue; // the picture before, held
        if (expected == droppedIndex)
            ++expected;
        QCOMPARE(v.frame_index, expected);
        ++expected;
        const double own = (stamps.at(v.frame_index) - first) / 1000.0;
        if (v.frame_index == lateIndex) {
            // Right after the picture before it.
            QVERIFY(i > 0);
            QVERIFY2(at > own && qAbs(at - pictures.at(i - 1).time - 1.0 / 25) <= 1e-3,
                     qPrintable(QString("picture %1 of %2 s shown at %3 s").arg(v.frame_index).arg(own).arg(at)));
            continue;
        }
        QVERIFY2(qAbs(at - own) <= 1.0 / 25 + 1e-3,
                 qPrintable(QString("picture %1 of %2 s shown at %3 s").arg(v.frame_index).arg(own).arg(at)));
    }
    QCOMPARE(expected, int(stamps.size()));
    QCOMPARE(int(pictures.size()), enc.frames_encoded() + enc.frames_repeated());
}

void TestStreamEncoder::refused_outputs_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("codecName");
    QTest::addColumn<int>("code");
    QTest::newRow("no container") << "clip.xyz" << "raw" << -8;
    QTest::newRow("container without video") << "clip.wav" << "libx264" << -8;
    QTest::newRow("folder missing") << "missing/clip.mp4" << "libx264" << -9;
    QTest::newRow("target is a folder") << "sub.mp4" << "libx264" << -9;
    QTest::newRow("unknown codec") << "clip.mp4" << "theora" << 0;
}

void TestStreamEncoder::refused_outputs()
{
    QFETCH(QString, relative);
    QFETCH(QString, codecName);
    QFETCH(int, code);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("sub.mp4");
    ZQStreamEncoder enc;
    QSignalSpy spy(&enc, &ZQStreamEncoder::error);
    QVERIFY(!enc.init_encoder(dir.filePath(relative), codecName, 0, 10, 160, 120, false, "", AV_PIX_FMT_YUV420P));
    QCOMPARE(enc.last_error(), code);
    QCOMPARE(spy.count(), code ? 1 : 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// A drive that refuses the bytes (here a file-size limit, EFBIG as on a FAT stick past 4 GiB) ends
// with the export file's write error (-9), never a format error (-4), names the file and leaves no file.
void TestStreamEncoder::failing_write_removes_output()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("full.avi");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    bool failedOnWrite = false;
    QString why;
    {
        ZQStreamEncoder enc;
        QSignalSpy spy(&enc, &ZQStreamEncoder::error);
        QVERIFY(enc.init_encoder(out, "mjpeg", 0, 10, 320, 240, false, "", AV_PIX_FMT_YUV420P));
        for (int i = 0; i < 40 && !enc.write_failed(); ++i) {
            AVFrame* f = make_noise(320, 240, quint32(i));
            enc.encode_frame(f, 320, 240, stamp(i, 10), QString(), i);
            av_frame_free(&f);
        }
        const bool ended = enc.end_encoding();
        failedOnWrite = !ended && spy.count() == 1 && spy.first().first().toInt() == -9 && enc.last_error() == -9;
        why = enc.write_failure();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY2(failedOnWrite, qPrintable(why));
    QCOMPARE(why, out + QStringLiteral(" (fichier trop grand pour le support)"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestStreamEncoder)
#include "test_stream_encoder.moc"
