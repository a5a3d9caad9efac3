#include "export/zq_stream_encoder.h"

#include "export/fixed_rate_slots.h"

#include "app/zq_log.h"
#include "recordings/file_calls.h"
#include "recordings/seek_index.h"
#include "recordings/time_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {


constexpr int kMaxSide = 16384;
// Overlay texts come from storage metadata: a camera name longer than this is cut.
constexpr int kMaxOverlay = 1000;
// Intervals that say what the current frame period is.
constexpr qsizetype kRecentIntervals = 16;
// AVI refuses a packet after more than 60,000 empty periods in a row ("Too
// large number of skipped frames"): a picture held longer is written again
// before that many.
constexpr qint64 kMaxEmptyPeriods = 50000;

// Encoder by the export's codec name; the speed settings suit an export that
// should run near the decoder's pace.
struct EncoderChoice
{
    AVCodecID id = AV_CODEC_ID_NONE;
    QList<const char*> names;
    const char* forcedContainer = nullptr;
};

bool choose_encoder(const QString& name, EncoderChoice* c)
{
    if (name == QLatin1String("mjpeg"))
        *c = {AV_CODEC_ID_MJPEG, {"mjpeg"}, "mjpeg"};
    else if (name == QLatin1String("libx264"))
        *c = {AV_CODEC_ID_H264, {"libx264"}, "h264"};
    else if (name == QLatin1String("mpeg4"))
        *c = {AV_CODEC_ID_MPEG4, {"mpeg4"}, "m4v"};
    else if (name == QLatin1String("hevc"))
        *c = {AV_CODEC_ID_HEVC, {"libx265"}, "hevc"};
    else if (name == QLatin1String("av1"))
        *c = {AV_CODEC_ID_AV1, {"libsvtav1", "libaom-av1"}, "av1"};
    else if (name == QLatin1String("vp9"))
        *c = {AV_CODEC_ID_VP9, {"libvpx-vp9"}, "vp9"};
    else if (name == QLatin1String("raw"))
        *c = {AV_CODEC_ID_RAWVIDEO, {"rawvideo"}, nullptr};
    else
        return false;
    return true;
}

// The container an output path leads to: guessed from the path, or the
// codec's bare stream when the path names none.
const AVOutputFormat* output_format_for(const QByteArray& path8, const EncoderChoice& choice)
{
    const AVOutputFormat* format = av_guess_format(nullptr, path8.constData(), nullptr);
    if (!format && choice.forcedContainer)
        format = av_guess_format(choice.forcedContainer, nullptr, nullptr);
    return format;
}

// AVI and bare streams carry no time per picture, only one rate.
bool has_fixed_rate(const AVOutputFormat* format)
{
    return (format->flags & AVFMT_NOTIMESTAMPS) || qstrcmp(format->name, "avi") == 0;
}

QString av_text(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return QString::fromLocal8Bit(buf);
}

bool is_420(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d && (d->log2_chroma_w == 1 || d->log2_chroma_h == 1);
}

} // namespace

// The output file under its temporary name. The muxer writes it through an I/O context of our own
// so that every byte goes through the file calls (a full or failing export drive is told apart
// from a container that refuses a packet), and the drive's refusal is kept with its errno.
struct ZQStreamEncoder::OutputFile
{
    int fd = -1;
    int error = 0; // errno of the first refusal
    AVIOContext* io = nullptr;

    ~OutputFile() { close_io(); if (fd >= 0) ::close(fd); }

    void refused(int err)
    {
        if (error == 0)
            error = err != 0 ? err : EIO;
    }
    static int write(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<OutputFile*>(opaque);
        if (self->error != 0)
            return AVERROR(self->error);
        int done = 0;
        while (done < size) {
            const ssize_t n = FileCalls::get().write(self->fd, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                self->refused(n < 0 ? errno : EIO);
                return AVERROR(self->error);
            }
            done += int(n);
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<OutputFile*>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat st{};
            return ::fstat(self->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(self->fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }
    void close_io()
    {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

namespace {

// Why the drive refused the output, as the operator reads it.
QString refusal_text(int err)
{
    switch (err) {
    case ENOSPC:
        return QStringLiteral("support plein");
    case EDQUOT:
        return QStringLiteral("quota du support atteint");
    case EFBIG:
        return QStringLiteral("fichier trop grand pour le support");
    case EIO:
        return QStringLiteral("erreur d'écriture du support");
    case EROFS:
        return QStringLiteral("support en lecture seule");
    case EACCES:
    case EPERM:
        return QStringLiteral("écriture refusée");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

} // namespace

ZQStreamEncoder::ZQStreamEncoder()
    : QObject(nullptr)
{
}

int ZQStreamEncoder::write_errno() const
{
    return m_file ? m_file->error : 0;
}

QString ZQStreamEncoder::write_failure() const
{
    const int err = write_errno();
    if (err == 0)
        return QString();
    return QDir::toNativeSeparators(m_outputPath) + QStringLiteral(" (") + refusal_text(err) + QStringLiteral(")");
}

QString ZQStreamEncoder::failure_note() const
{
    return write_errno() != 0 ? QStringLiteral(" :: ") + write_failure() : QString();
}

int ZQStreamEncoder::write_code(int code) const
{
    return write_errno() != 0 ? -9 : code;
}

bool ZQStreamEncoder::open_output(const QString& path)
{
    m_file = std::make_unique<OutputFile>();
    // A new file under a name of its own: nothing there is written through (a link included).
    m_file->fd = FileCalls::get().openat(AT_FDCWD, QFile::encodeName(path).constData(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_file->fd < 0) {
        m_file->refused(errno);
        return false;
    }
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer)
        m_file->io = avio_alloc_context(buffer, kBufferSize, 1, m_file.get(), nullptr, &OutputFile::write,
                                        &OutputFile::seek);
    if (!m_file->io) {
        av_free(buffer);
        return false;
    }
    m_formatContext->pb = m_file->io;
    m_formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

bool ZQStreamEncoder::finish_output()
{
    if (!m_file)
        return true;
    if (m_file->io) {
        avio_flush(m_file->io);
        if (m_file->io->error < 0 && m_file->error == 0)
            m_file->refused(EIO);
    }
    bool ok = m_file->error == 0;
    // The file's bytes are on the drive before it is given its name: a stick pulled once the
    // export says it is done holds the whole file (and a drive that reports a lost write only
    // when asked is heard).
    if (ok && FileCalls::get().fdatasync(m_file->fd) != 0 && errno != EINVAL && errno != EROFS) {
        m_file->refused(errno);
        ok = false;
    }
    if (m_formatContext)
        m_formatContext->pb = nullptr;
    m_file->close_io();
    if (m_file->fd >= 0) {
        const int rc = ::close(m_file->fd);
        m_file->fd = -1;
        if (rc != 0 && errno != EINTR && ok) {
            m_file->refused(errno);
            ok = false;
        }
    }
    return ok;
}

ZQStreamEncoder::~ZQStreamEncoder()
{
    if (!m_ended)
        abort_encoding();
    av_frame_free(&m_encoderFrame);
    for (AVFrame* f : m_waitingFrames)
        av_frame_free(&f);
    for (AVFrame* f : m_spareFrames)
        av_frame_free(&f);
    av_frame_free(&m_lastSent);
    av_frame_free(&m_heldFrame);
    av_packet_free(&m_lastOut);
    av_packet_free(&m_packet);
    av_packet_free(&m_pending);
    avcodec_free_context(&m_codecContext);
    sws_freeContext(m_mainScaler);
    sws_freeContext(m_bandScaler);
    ZQLog::log("[INFO] ZQStream Encoder :: destruct");
}

bool ZQStreamEncoder::fixed_rate_output(const QString& outputPath, const QString& codecName)
{
    EncoderChoice choice;
    if (!choose_encoder(codecName, &choice) || outputPath.isEmpty())
        return false;
    const AVOutputFormat* container = output_format_for(QFile::encodeName(outputPath), choice);
    return container && has_fixed_rate(container);
}

void ZQStreamEncoder::set_time_span(qint64 ms)
{
    m_spanMs = ms > 0 ? qMin(ms, kMaxTimeSpanMs) : kMaxTimeSpanMs;
    if (m_slots)
        m_slots->set_span(m_spanMs);
}

AVRational ZQStreamEncoder::rate_for(double fps)
{
    if (!std::isfinite(fps) || fps <= 0.0)
        return AVRational{25, 1};
    fps = qBound(1.0, fps, 120.0);
    AVRational r = av_d2q(fps, 100000);
    if (r.num <= 0 || r.den <= 0)
        return AVRational{25, 1};
    return r;
}

QString ZQStreamEncoder::band_text(const QString& timestamp, const QString& overlay)
{
    QDate date;
    qint64 ms = 0;
    QString when;
    if (TimeText::parse_yyyymmddhhmmsszzz(timestamp, &date, &ms)) {
        when = TimeText::make_display_time(date, ms);
        // Milliseconds after a colon, as the band has always shown them.
        when[when.size() - 4] = QLatin1Char(':');
    } else {
        when = timestamp;
    }
    if (overlay.isEmpty())
        return when;
    return overlay.left(kMaxOverlay) + QStringLiteral(" | ") + when;
}

bool ZQStreamEncoder::fail(int code, const QString& line)
{
    ZQLog::log(line);
    m_lastError = code;
    if (code != 0)
        emit error(code);
    close_output();
    return false;
}

bool ZQStreamEncoder::init_encoder(const QString& outputPath, const QString& codecName, int bitRate, double fps,
                                   int width, int height, bool band, const QString& bandSize, int sourcePixelFormat)
{
    ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: init encoder :: video codec ") + codecName);
    m_codecName = codecName;
    m_outputPath = outputPath;
    m_band = band;
    m_ended = false;

    EncoderChoice choice;
    if (!choose_encoder(codecName, &choice))
        return fail(0, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: Failed to set video codec ")
                           + codecName);

    if (bandSize == QLatin1String("small"))
        m_fontSize = 12;
    else if (bandSize == QLatin1String("normal"))
        m_fontSize = 16;
    else if (bandSize == QLatin1String("large"))
        m_fontSize = 20;
    else if (bandSize == QLatin1String("extralarge"))
        m_fontSize = 26;
    m_bitRate = bitRate;
    m_rate = rate_for(fps);
    ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: init encoder :: fps ") + QString::number(av_q2d(m_rate)));

    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide
        || av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0)
        return fail(-6, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: picture size refused ")
                            + QString::number(width) + QStringLiteral("x") + QString::number(height));
    Q_UNUSED(sourcePixelFormat);

    const QByteArray path8 = QFile::encodeName(outputPath);
    if (outputPath.isEmpty())
        return fail(-9, QStringLiteral("[ERROR] ZQStream Encoder :: Could not open ") + outputPath);
    if (const AVOutputFormat* container = output_format_for(path8, choice))
        avformat_alloc_output_context2(&m_formatContext, container, nullptr, path8.constData());
    if (!m_formatContext)
        return fail(-8, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: Output format allocation error"));
    if (m_formatContext->oformat->video_codec == AV_CODEC_ID_NONE)
        return fail(-8, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: container without video"));

    ZQLog::log("[INFO] ZQStream Encoder :: init encoder :: Add video stream");
    const AVCodec* codec = nullptr;
    for (const char* n : choice.names) {
        codec = avcodec_find_encoder_by_name(n);
        if (codec)
            break;
    }
    if (!codec)
        codec = avcodec_find_encoder(choice.id);
    if (!codec)
        return fail(-6, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: Could not find encoder"));
    m_encoder = codec;
    m_stream = avformat_new_stream(m_formatContext, nullptr);
    if (!m_stream)
        return fail(0, QStringLiteral("[ERROR] ZQStream Encoder :: add video stream :: Could not allocate stream"));
    m_stream->id = int(m_formatContext->nb_streams) - 1;
    m_codecContext = avcodec_alloc_context3(codec);
    if (!m_codecContext)
        return fail(0, QStringLiteral("[ERROR] ZQStream Encoder :: add video stream :: Could not alloc an encoding context"));

    const AVPixelFormat format = codecName == QLatin1String("mjpeg") ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    m_encoderPixelFormat = format;
    if (is_420(format)) {
        // 4:2:0 encoders refuse odd sides; the last row or column is dropped.
        width = qMax(2, width & ~1);
        height = qMax(2, height & ~1);
    }
    m_width = width;
    m_height = height;
    ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: init encoder :: codec size ") + QString::number(width)
               + QStringLiteral("x") + QString::number(height));

    AVCodecContext* c = m_codecContext;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = codec->id;
    c->width = width;
    c->height = height;
    // A container that stores a time per picture gets the pictures' own times
    // in milliseconds (their resolution in the recordings), so a change of
    // rate within the range keeps the clock. AVI and bare streams have one
    // fixed rate: one tick per period of the rate given (see FixedRateSlots).
    m_variableRate = !has_fixed_rate(m_formatContext->oformat);
    m_bareStream = (m_formatContext->oformat->flags & AVFMT_NOTIMESTAMPS) != 0;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    m_intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    c->time_base = m_variableRate ? AVRational{1, 1000} : AVRational{m_rate.den, m_rate.num};
    c->framerate = m_rate;
    c->gop_size = qMax(1, int(std::lround(av_q2d(m_rate))));
    c->pix_fmt = format;
    c->thread_count = 0;
    if (codecName == QLatin1String("libx264") || codecName == QLatin1String("hevc")
        || codecName == QLatin1String("av1")) {
        ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: init encoder :: init codec context for ") + codecName);
    } else {
        c->qmin = 2;
        c->qmax = 31;
        c->max_qdiff = 1;
        c->rc_min_rate = 0;
        c->rc_max_rate = 0;
    }
    if (codec->id == AV_CODEC_ID_MJPEG) {
        // The library's default bit rate (200 kb/s) makes a large picture unreadable: fixed quality instead.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3;
    }
    const QByteArray encName(codec->name);
    if (codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC || codec->id == AV_CODEC_ID_VP9)
        av_opt_set(c->priv_data, "crf", "10", 0);
    if (encName == "libx264") {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
    } else if (encName == "libx265") {
        av_opt_set(c->priv_data, "preset", "superfast", 0);
        av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
    } else if (encName == "libvpx-vp9") {
        c->bit_rate = 0; // constant quality with crf
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        av_opt_set(c->priv_data, "cpu-used", "8", 0);
        av_opt_set(c->priv_data, "row-mt", "1", 0);
    } else if (encName == "libsvtav1") {
        av_opt_set(c->priv_data, "preset", "10", 0);
    } else if (encName == "libaom-av1") {
        av_opt_set(c->priv_data, "usage", "realtime", 0);
        av_opt_set(c->priv_data, "cpu-used", "8", 0);
        av_opt_set(c->priv_data, "row-mt", "1", 0);
    }
    if (m_formatContext->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Every keyframe starts a closed group: no picture shown before it is coded after it. A file
    // then ends on its last picture whatever the encoder chose (an open group leaves the pictures
    // before its keyframe after it in the file, and readers that honour the file's span, MP4's
    // edit list among them, drop those that follow the keyframe ending the span), and it can be
    // cut or read from any keyframe. (The MPEG video family, MJPEG and MPEG-4 here, codes its
    // pictures in order without B-frames, and refuses the flag beside its scene-cut detection.)
    if (codec->id != AV_CODEC_ID_MJPEG && codec->id != AV_CODEC_ID_MPEG4 && codec->id != AV_CODEC_ID_RAWVIDEO)
        c->flags |= AV_CODEC_FLAG_CLOSED_GOP;

    ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: init encoder :: Find for encoder ") + codecName);
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0)
        return fail(-6, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: Could not open encoder ")
                            + av_text(rc));
    if (avcodec_parameters_from_context(m_stream->codecpar, c) < 0)
        return fail(0, QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: fail to copy parameters "));
    m_stream->time_base = c->time_base;
    if (!m_variableRate) {
        m_slots = std::make_unique<FixedRateSlots>(m_rate.num, m_rate.den, m_spanMs);
        // A declared rate would make the muxer give every picture one nominal period.
        m_stream->avg_frame_rate = m_rate;
        m_stream->r_frame_rate = m_rate;
    }

    ZQLog::log("[INFO] ZQStream Encoder :: init encoder :: IO Open");
    const QFileInfo target(outputPath);
    const QString dir = target.absolutePath();
    if (target.isDir() || !QFileInfo(dir).isDir())
        return fail(-9, QStringLiteral("[ERROR] ZQStream Encoder :: Could not open ") + outputPath);
    m_tempPath = QDir(dir).filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".")
                                    + QString::number(QRandomGenerator::global()->generate64(), 16)
                                    + QStringLiteral(".part"));
    if (!open_output(m_tempPath)) {
        if (m_file && m_file->fd < 0)
            m_tempPath.clear();
        return fail(-9, QStringLiteral("[ERROR] ZQStream Encoder :: Could not open ") + outputPath
                            + failure_note());
    }
    rc = avformat_write_header(m_formatContext, nullptr);
    if (rc < 0)
        return fail(write_code(-4), QStringLiteral("[ERROR] ZQStream Encoder :: init encoder :: header not written ")
                                        + av_text(rc)
                                        + failure_note());
    m_headerWritten = true;

    m_encoderFrame = av_frame_alloc();
    m_lastSent = av_frame_alloc();
    m_packet = av_packet_alloc();
    m_pending = av_packet_alloc();
    m_lastOut = av_packet_alloc();
    if (!m_encoderFrame || !m_lastSent || !m_packet || !m_pending || !m_lastOut)
        return fail(0, QStringLiteral("[ERROR] ZQStream Encoder :: Error on packet alloc"));
    m_encoderFrame->format = format;
    m_encoderFrame->width = width;
    m_encoderFrame->height = height;
    if (av_frame_get_buffer(m_encoderFrame, 0) < 0)
        return fail(0, QStringLiteral("[ERROR] ZQStream Encoder :: frame alloc failed"));
    ZQLog::log("[INFO] ZQStream Encoder :: init encoder :: Initialisation DONE");
    return true;
}

namespace {

// The height the line takes where it is drawn top-left in a rectangle (which may round up from
// the font's own height).
int line_height(const QFontMetrics& fm, const QString& text)
{
    const QRect drawn = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop, text);
    return qMax(fm.height(), drawn.bottom() + 1);
}

} // namespace

ZQStreamEncoder::BandLayout ZQStreamEncoder::band_layout(int width, int height, int fontSize, const QString& text)
{
    BandLayout layout;
    if (width <= 0 || height <= 0)
        return layout;
    // Measured as the band's own picture paints them: a picture's resolution, not the screen's.
    const QImage device(1, 1, QImage::Format_RGB32);
    constexpr int kMargin = 2;
    constexpr int kSmallestPixels = 6;
    // The text keeps its chosen size where the picture has room for it; on a smaller picture it
    // shrinks to the picture's width, and to a band of a quarter of its height at most, so that it
    // is never cut at the right or the bottom.
    const int roomWidth = width - 2 * kMargin;
    const int roomBand = qMax(1, height / 4);
    QFont font;
    if (fontSize > 0)
        font.setPointSize(fontSize);
    auto fits = [&](const QFont& f) {
        const QFontMetrics fm(f, &device);
        return fm.horizontalAdvance(text) <= roomWidth && (line_height(fm, text) * 3) / 2 <= roomBand;
    };
    QString shown = text;
    if (!fits(font)) {
        const QFontMetrics fm(font, &device);
        const double byWidth = double(roomWidth) / qMax(1, fm.horizontalAdvance(text));
        const double byHeight = double(roomBand) / qMax(1, (line_height(fm, text) * 3) / 2);
        int pixels = qMax(kSmallestPixels, int(std::floor(line_height(fm, text) * qMin(1.0, qMin(byWidth, byHeight)))));
        font.setPixelSize(pixels);
        while (!fits(font) && pixels > kSmallestPixels)
            font.setPixelSize(--pixels);
        // A text still too long at the smallest size (a camera name of many words) loses the start
        // of its name, never the time at its end.
        const QFontMetrics small(font, &device);
        if (small.horizontalAdvance(shown) > roomWidth)
            shown = small.elidedText(shown, Qt::ElideLeft, qMax(0, roomWidth));
    }
    const QFontMetrics fm(font, &device);
    const int lineHeight = line_height(fm, shown);
    layout.font = font;
    layout.text = shown;
    layout.bandHeight = qMin(height, (((lineHeight * 3) / 2) + 1) & ~1);
    layout.textRect = QRect(kMargin, lineHeight / 4, qMax(0, roomWidth), lineHeight);
    return layout;
}

bool ZQStreamEncoder::paint_band(const QString& timestamp, const QString& overlay)
{
    const BandLayout layout = band_layout(m_width, m_height, m_fontSize, band_text(timestamp, overlay));
    const int bandHeight = layout.bandHeight;
    if (bandHeight <= 0)
        return true;
    // Only the band's rows are painted and converted; the band covers them
    // whole, so the picture under it is never needed in RGB.
    QImage band(m_width, bandHeight, QImage::Format_RGB32);
    band.fill(Qt::black);
    {
        QPainter painter(&band);
        painter.setFont(layout.font);
        painter.setPen(Qt::white);
        painter.drawText(layout.textRect, Qt::AlignLeft | Qt::AlignTop, layout.text);
    }
    m_bandScaler = sws_getCachedContext(m_bandScaler, m_width, bandHeight, AV_PIX_FMT_BGRA, m_width, bandHeight,
                                        AVPixelFormat(m_encoderPixelFormat), SWS_SPLINE, nullptr, nullptr, nullptr);
    if (!m_bandScaler)
        return false;
    const uint8_t* src[4] = {band.constBits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(band.bytesPerLine()), 0, 0, 0};
    sws_scale(m_bandScaler, src, srcStride, 0, bandHeight, m_encoderFrame->data, m_encoderFrame->linesize);
    return true;
}

bool ZQStreamEncoder::encode_frame(const AVFrame* picture, int width, int height, const QString& timestamp,
                                   const QString& overlay, qint64 pts)
{
    Q_UNUSED(width);
    Q_UNUSED(height);
    return encode_frame_at(picture, timestamp, overlay, pts, -1, -1.0);
}

bool ZQStreamEncoder::encode_frame_at(const AVFrame* picture, const QString& timestamp, const QString& overlay,
                                      qint64 pts, qint64 atMs, double periodMs)
{
    if (!m_codecContext || !m_headerWritten || m_writeFailed || m_ended)
        return false;
    if (!picture || !picture->data[0] || picture->width <= 0 || picture->height <= 0
        || picture->width > kMaxSide || picture->height > kMaxSide || picture->format < 0
        || av_image_check_size(unsigned(picture->width), unsigned(picture->height), 0, nullptr) < 0) {
        ZQLog::log("[WARN] ZQStream Encoder :: encode frame :: picture refused");
        return false;
    }
    // The picture's time first: the one given, else its stamp's; -1 when unreadable.
    qint64 at = atMs;
    if (at < 0) {
        QDate date;
        qint64 ms = 0;
        at = TimeText::parse_yyyymmddhhmmsszzz(timestamp, &date, &ms) ? date.toJulianDay() * 86400000LL + ms : -1;
    }

    if (!m_variableRate) {
        // A file of one rate places each picture once the pictures after it are known (see
        // FixedRateSlots); the band carries the picture's own stamp.
        if (!fill_encoder_frame(picture, timestamp, overlay))
            return false;
        if (m_raw) {
            // The raw writer's lines follow the packets as they come: no picture waits.
            m_slots->add(at, periodMs, pts);
            const qint64 slot = m_slots->take();
            m_framesDropped = m_slots->left_out();
            return slot < 0 || send_picture(m_encoderFrame, slot);
        }
        m_waitingFrames.push_back(m_encoderFrame);
        m_encoderFrame = spare_frame();
        if (!m_encoderFrame)
            return false;
        m_slots->add(at, periodMs, pts);
        return place_waiting(false);
    }

    if (!fill_encoder_frame(picture, timestamp, overlay))
        return false;
    // Its own period, in milliseconds (the times of this output).
    const double ownMs = std::isfinite(periodMs) && periodMs > 0.0 ? std::min(periodMs, 5000.0) : 0.0;
    const qint64 period = ownMs > 0.0 ? qMax<qint64>(1, std::llround(ownMs)) : frame_period_ticks();
    if (m_held) {
        // The picture held after a jump is told by this one: one stamp far ahead of the pictures on
        // both sides of it is left out (placed, it would push every picture after it up to its
        // time); a picture that this one comes back from by a period at most starts a run of
        // stamps that go backward.
        // A picture after it that comes back no further than the one before the jump is the
        // odd one (a stamp behind, as a camera clock that jumps back and forth gives every other
        // picture): the held one stands at its time.
        const qint64 back = at >= 0 ? m_heldAt - at : 0;
        const bool picksUp = m_lastAt < 0 || at > m_lastAt;
        if (at >= 0 && picksUp && FixedRateSlots::far_ahead(back, true, m_heldPeriod, 1, m_spanMs)) {
            recycle_frame(m_heldFrame);
            m_heldFrame = nullptr;
            m_held = false;
            ++m_framesDropped;
        } else if (!release_held(at >= 0 && back > 0 ? back : 0)) {
            return false;
        }
    }
    // A picture after a jump ahead (or the first) waits for the next one, unless a raw writer's
    // lines must follow the packets as they come.
    if (!m_raw && at >= 0 && (m_lastAt < 0 || at - m_lastAt > period)) {
        AVFrame* spare = spare_frame();
        if (!spare)
            return false;
        m_heldFrame = m_encoderFrame;
        m_encoderFrame = spare;
        m_held = true;
        m_heldAt = at;
        m_heldPeriod = period;
        m_heldPts = pts;
        return true;
    }
    return place_timed(m_encoderFrame, at, period, pts, 0);
}

bool ZQStreamEncoder::release_held(qint64 backwardStep)
{
    if (!m_held)
        return true;
    m_held = false;
    AVFrame* frame = m_heldFrame;
    m_heldFrame = nullptr;
    const bool ok = place_timed(frame, m_heldAt, m_heldPeriod, m_heldPts, backwardStep);
    recycle_frame(frame);
    return ok;
}

bool ZQStreamEncoder::place_timed(AVFrame* frame, qint64 at, qint64 period, qint64 pts, qint64 backwardStep)
{
    const qint64 periodTicks = qMax<qint64>(1, std::llround(1000.0 * m_rate.den / m_rate.num));
    qint64 next = m_lastPts < 0 ? 0 : m_lastPts + periodTicks;
    bool timed = false;
    if (at >= 0) {
        if (m_firstMs < 0)
            m_firstMs = at;
        const qint64 since = at - m_firstMs;
        // Not a time of this export (an export spans at most a day): it
        // follows the previous picture rather than opening a hole of years.
        if (since <= m_spanMs && since >= -m_spanMs) {
            timed = true;
            if (m_lastPts < 0) {
                next = qMax<qint64>(0, since);
            } else if (since > m_lastPts) {
                // Past every picture placed: at its own time, whatever came before it (a gap, or
                // pictures behind it placed after it in the order recorded).
                next = since;
            } else if (backwardStep > 0 || (m_lastAt >= 0 && at < m_lastAt)) {
                // Stamps that run backward: the pictures keep the order recorded, each half its own
                // spacing (the step between their stamps, a period of its own or of the file at
                // most) after the picture
                // before, rather than going back in time or being crammed a millisecond apart. The
                // other half is left to the picture after it: one that keeps its own time (a camera
                // clock that jumps back and forth) is not pushed later, and a clock set back
                // catches up with its time.
                const qint64 step = backwardStep > 0 ? backwardStep : m_lastAt - at;
                const qint64 room = qMin(period, frame_period_ticks());
                next = m_lastPts + qMax<qint64>(1, qBound<qint64>(1, step, room) / 2);
            } else {
                // Behind the pictures already placed after stamps that ran back: it catches up at
                // half its spacing, moving the pictures after it no further than the step back did.
                next = m_lastPts + qMax<qint64>(1, (at - m_lastAt) / 2);
            }
        }
    } else if (m_lastPts < 0 && pts > 0) {
        next = pts * periodTicks;
    }
    if (timed)
        m_lastAt = at;
    if (!send_picture(frame, next))
        return false;
    if (timed || m_firstMs >= 0)
        m_placed.push_back({m_firstMs + next, period});
    return true;
}

AVFrame* ZQStreamEncoder::spare_frame()
{
    if (!m_spareFrames.empty()) {
        AVFrame* f = m_spareFrames.back();
        m_spareFrames.pop_back();
        return f;
    }
    return av_frame_alloc();
}

void ZQStreamEncoder::recycle_frame(AVFrame* frame)
{
    // A few are kept for the pictures to come; the encoder may still hold a reference to the
    // buffer of one it was given, which fill_encoder_frame then leaves to it.
    if (frame && m_spareFrames.size() < size_t(FixedRateSlots::kLookAhead) + 2)
        m_spareFrames.push_back(frame);
    else
        av_frame_free(&frame);
}

bool ZQStreamEncoder::place_waiting(bool end)
{
    while (!m_waitingFrames.empty() && (end || m_slots->ready())) {
        const qint64 slot = m_slots->take();
        AVFrame* frame = m_waitingFrames.front();
        m_waitingFrames.pop_front();
        m_framesDropped = m_slots->left_out();
        if (slot < 0) {
            recycle_frame(frame);
            continue;
        }
        if (!hold_last_sent(slot)) {
            recycle_frame(frame);
            return false;
        }
        bool sent = false;
        const bool ok = send_picture(frame, slot, &sent);
        // Kept (its pixels untouched) for the periods that may follow it.
        if (sent)
            std::swap(m_lastSent, frame);
        recycle_frame(frame);
        if (!ok)
            return false;
    }
    return true;
}

bool ZQStreamEncoder::send_picture(AVFrame* frame, qint64 pts, bool* sent)
{
    frame->pts = pts;
    frame->key_frame = 0;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    const int sentBefore = m_framesSent;
    const bool ok = send_frame(frame);
    if (m_framesSent > sentBefore)
        ++m_framesEncoded;
    if (sent)
        *sent = m_framesSent > sentBefore;
    return ok;
}

bool ZQStreamEncoder::fill_encoder_frame(const AVFrame* picture, const QString& timestamp, const QString& overlay)
{
    // A frame the encoder still holds keeps its buffer; the new picture gets
    // a fresh one (nothing of the old one is needed: the scaler writes every pixel).
    if (!m_encoderFrame->buf[0] || !av_frame_is_writable(m_encoderFrame)) {
        av_frame_unref(m_encoderFrame);
        m_encoderFrame->format = m_encoderPixelFormat;
        m_encoderFrame->width = m_width;
        m_encoderFrame->height = m_height;
        if (av_frame_get_buffer(m_encoderFrame, 0) < 0)
            return false;
    }
    // Each picture is scaled from its own size and format, so a change of
    // either in the middle of an export is converted, never overrun.
    m_mainScaler = sws_getCachedContext(m_mainScaler, picture->width, picture->height, AVPixelFormat(picture->format),
                                        m_width, m_height, AVPixelFormat(m_encoderPixelFormat), SWS_SPLINE, nullptr,
                                        nullptr, nullptr);
    if (!m_mainScaler) {
        ZQLog::log("[WARN] ZQStream Encoder :: encode frame :: no scaler for the picture");
        return false;
    }
    sws_scale(m_mainScaler, picture->data, picture->linesize, 0, picture->height, m_encoderFrame->data,
              m_encoderFrame->linesize);
    return !m_band || paint_band(timestamp, overlay);
}

bool ZQStreamEncoder::hold_last_sent(qint64 slot)
{
    // An intra-only codec's picture is written again as it comes out (see
    // hold_last_packet), without encoding it again.
    if (m_intraOnly || m_lastPts < 0)
        return true;
    // A bare stream has no times: each period shows a picture. AVI takes
    // empty chunks for the periods between, up to its limit.
    const qint64 step = m_bareStream ? 1 : kMaxEmptyPeriods + 1;
    for (qint64 at = m_lastPts + step; at < slot; at = m_lastPts + step) {
        m_lastSent->pts = at;
        if (!send_frame(m_lastSent))
            return false;
        ++m_framesRepeated;
    }
    return true;
}

bool ZQStreamEncoder::hold_last_packet(qint64 pts)
{
    if (pts == AV_NOPTS_VALUE || !m_lastOut->data || m_lastOut->pts == AV_NOPTS_VALUE)
        return true;
    const qint64 step = m_bareStream ? 1 : kMaxEmptyPeriods + 1;
    for (qint64 at = m_lastOut->pts + step; at < pts; at += step) {
        AVPacket* copy = av_packet_clone(m_lastOut);
        if (!copy)
            return false;
        copy->pts = at;
        copy->dts = at;
        copy->duration = 1;
        const bool written = flush_pending(false);
        if (written)
            av_packet_move_ref(m_pending, copy);
        av_packet_free(&copy);
        if (!written)
            return false;
        ++m_framesRepeated;
    }
    return true;
}

bool ZQStreamEncoder::send_frame(AVFrame* frame)
{
    const qint64 next = frame->pts;
    const int rc = avcodec_send_frame(m_codecContext, frame);
    if (rc == AVERROR_EOF) {
        ZQLog::log("[INFO] ZQStream Encoder :: send frame EOF.");
        return true;
    }
    if (rc < 0) {
        ZQLog::log("[ERROR] ZQStream Encoder :: Error sending a frame for encoding");
        return false;
    }
    if (m_lastPts >= 0) {
        const qint64 interval = next - m_lastPts;
        m_durations[m_lastPts] = interval;
        m_recentIntervals << interval;
        if (m_recentIntervals.size() > kRecentIntervals)
            m_recentIntervals.removeFirst();
        // Bounded: an encoder that never returns some picture leaves its entry behind.
        while (m_durations.size() > 1024)
            m_durations.erase(m_durations.begin());
    }
    m_lastPts = next;
    ++m_framesSent;
    return write_packets(false);
}

bool ZQStreamEncoder::write_packets(bool draining)
{
    for (;;) {
        const int rc = avcodec_receive_packet(m_codecContext, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (m_raw && rc >= 0) {
            const bool written = write_raw_packet(m_packet);
            av_packet_unref(m_packet);
            if (!written)
                return false;
            continue;
        }
        if (rc < 0) {
            ZQLog::log(QStringLiteral("[ERROR] ZQStream Encoder :: receive packet :: ") + av_text(rc));
            return draining ? false : true;
        }
        // An intra-only picture held over periods is its packet written again.
        if (!m_variableRate && m_intraOnly) {
            if (!hold_last_packet(m_packet->pts))
                return false;
            av_packet_unref(m_lastOut);
            if (av_packet_ref(m_lastOut, m_packet) < 0)
                return false;
        }
        // Written once the next packet is there: by then the picture after
        // this one has been sent, so its span is known, also from encoders
        // that give each packet back at once.
        if (!flush_pending(false))
            return false;
        av_packet_move_ref(m_pending, m_packet);
    }
}

bool ZQStreamEncoder::flush_pending(bool last)
{
    if (!m_pending || (!m_pending->data && m_pending->size == 0 && !m_pending->side_data_elems))
        return true;
    AVPacket* p = m_pending;
    if (p->pts != AV_NOPTS_VALUE) {
        // Each picture lasts until the next one; one whose next is not known
        // (the last one) for one frame period. The interval before it may be
        // a gap: it says nothing of how long the picture lasts.
        const auto it = m_durations.find(p->pts);
        if (it != m_durations.end()) {
            p->duration = it->second;
            m_durations.erase(it);
        } else {
            p->duration = frame_period_ticks();
        }
        m_minPts = m_minPts == AV_NOPTS_VALUE ? p->pts : qMin(m_minPts, p->pts);
        m_endPts = m_endPts == AV_NOPTS_VALUE ? p->pts + p->duration : qMax(m_endPts, p->pts + p->duration);
    }
    if (last && p->dts != AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE && m_startDts != AV_NOPTS_VALUE) {
        // The stream's decoding span must end where its presentation ends,
        // less the decoder's delay at the start (as at every ordinary end).
        // A reordering encoder dates the final packet from the pictures
        // before it, so after a gap near the end that date lags the picture
        // by the gap: the packet is dated again, between the packet before
        // it and its own presentation, which leaves every presentation time
        // as it is.
        const qint64 end = m_endPts + (m_startDts - m_minPts);
        const qint64 floor = m_lastDts == AV_NOPTS_VALUE ? p->dts : m_lastDts + 1;
        const qint64 dts = qBound(floor, end - p->duration, qMax(floor, p->pts));
        p->duration = qMax(p->duration, end - dts);
        p->dts = dts;
    }
    return write_container_packet(p);
}

bool ZQStreamEncoder::write_container_packet(AVPacket* packet)
{
    if (packet->dts != AV_NOPTS_VALUE) {
        if (m_startDts == AV_NOPTS_VALUE)
            m_startDts = packet->dts;
        m_lastDts = packet->dts;
    }
    av_packet_rescale_ts(packet, m_codecContext->time_base, m_stream->time_base);
    packet->stream_index = m_stream->index;
    const int wrc = av_write_frame(m_formatContext, packet);
    av_packet_unref(packet);
    if (wrc < 0) {
        ZQLog::log(QStringLiteral("[ERROR] ZQStream Encoder :: write packet failed :: ") + av_text(wrc)
                   + failure_note());
        m_writeFailed = true;
        m_lastError = write_code(-4);
        emit error(m_lastError);
        return false;
    }
    return true;
}

qint64 ZQStreamEncoder::frame_period_ticks() const
{
    // A fixed-rate output counts in periods.
    if (!m_variableRate)
        return 1;
    // The pictures' own period, which a change of rate within the range
    // changes; the declared rate's before two pictures are known.
    const double typical = typical_spacing(m_recentIntervals);
    if (typical > 0.0)
        return qMax<qint64>(1, std::llround(typical));
    return qMax<qint64>(1, std::llround(1000.0 * m_rate.den / m_rate.num));
}

bool ZQStreamEncoder::end_encoding()
{
    ZQLog::log("[INFO] ZQStream Encoder :: end_encoding");
    if (m_ended)
        return false;
    // The last picture has no next one to wait for.
    if (m_slots && m_codecContext && m_headerWritten && !m_writeFailed)
        place_waiting(true);
    if (m_held && m_codecContext && m_headerWritten && !m_writeFailed)
        release_held(0);
    if (m_framesDropped > 0)
        ZQLog::log(QStringLiteral("[WARN] ZQStream Encoder :: ") + QString::number(m_framesDropped)
                   + QStringLiteral(" picture(s) dropped: no free period within their recording's period of their"
                                    " stamp (stamps that bunch beyond the rate, or jump)"));
    if (m_slots && m_slots->late() > 0)
        ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: ") + QString::number(m_slots->late())
                   + QStringLiteral(" picture(s) after a clock step back placed in the next free periods"));
    if (m_framesRepeated > 0)
        ZQLog::log(QStringLiteral("[INFO] ZQStream Encoder :: ") + QString::number(m_framesRepeated)
                   + QStringLiteral(" period(s) held by the picture before"));
    if (!m_codecContext || !m_headerWritten || m_writeFailed) {
        abort_encoding();
        return false;
    }
    bool ok = true;
    // Packets the encoder still holds (look-ahead) belong to the file.
    if (avcodec_send_frame(m_codecContext, nullptr) >= 0)
        ok = write_packets(true);
    if (ok)
        ok = flush_pending(true);
    if (ok && m_framesEncoded > 0) {
        const int rc = av_write_trailer(m_formatContext);
        if (rc < 0) {
            ZQLog::log(QStringLiteral("[ERROR] ZQStream Encoder :: trailer not written :: ") + av_text(rc));
            ok = false;
        }
    } else if (m_framesEncoded == 0) {
        ok = false;
    }
    const bool closed = finish_output();
    if (!closed && ok)
        ZQLog::log(QStringLiteral("[ERROR] ZQStream Encoder :: close failed :: ") + write_failure());
    ok = ok && closed;
    if (ok) {
        // rename() replaces an existing target (a link is replaced, never followed).
        if (FileCalls::get().renameat2(AT_FDCWD, QFile::encodeName(m_tempPath).constData(), AT_FDCWD,
                                       QFile::encodeName(m_outputPath).constData(), 0)
            != 0) {
            m_file->refused(errno);
            ZQLog::log(QStringLiteral("[ERROR] ZQStream Encoder :: rename failed :: ") + write_failure());
            ok = false;
        } else {
            m_tempPath.clear();
        }
    }
    if (!ok) {
        // A packet refused on the way already said so.
        if (!m_writeFailed && (m_framesEncoded > 0 || write_errno() != 0)) {
            m_lastError = write_code(-4);
            emit error(m_lastError);
        }
        abort_encoding();
        m_ended = true;
        return false;
    }
    avformat_free_context(m_formatContext);
    m_formatContext = nullptr;
    m_ended = true;
    return true;
}

void ZQStreamEncoder::close_output()
{
    if (m_formatContext) {
        // The output file is ours (closed below); the context must not free it.
        m_formatContext->pb = nullptr;
        avformat_free_context(m_formatContext);
        m_formatContext = nullptr;
        m_stream = nullptr;
    }
    if (m_file) {
        m_file->close_io();
        if (m_file->fd >= 0) {
            ::close(m_file->fd);
            m_file->fd = -1;
        }
    }
    if (!m_tempPath.isEmpty()) {
        QFile::remove(m_tempPath);
        m_tempPath.clear();
    }
}

void ZQStreamEncoder::abort_encoding()
{
    close_output();
    m_ended = true;
}
