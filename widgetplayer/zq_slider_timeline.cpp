/*
 * A horizontal slider with one value per minute of the day that marks recorded minutes and tagged
 * minutes on its groove and turns presses and drags into seeks. The recorded minutes live in a
 * per-minute flag array, filled by the add/remove/clear calls or from frame timestamps. Tags for
 * one camera are kept by check_and_add_tags, and each paint records a marker position for each
 * one, which the mouse-move tooltips read. Every value change refreshes the "HH:mm:00" text and
 * emits slider_move, but change_value is only emitted on release, carrying the last text and the
 * camera id.
 */
#include "widgetplayer/zq_slider_timeline.h"

#include "app/zq_log.h"
#include "recordings/time_text.h"
#include "recordings/zq_tag.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace {

// Gives the minute of a tag's datetime, found by dividing the parsed millisecond count by 60000,
// or -1 when the text does not parse.
int tag_minute(const ZQTag* tag)
{
    QDate d;
    qint64 ms = -1;
    if (!TimeText::parse_yyyymmddhhmmss(tag->get_datetime(), &d, &ms))
        return -1;
    return int(ms / 60000);
}

} // namespace

ZQSlidertimeline::ZQSlidertimeline(QWidget* parent) : QSlider(parent)
{
    setOrientation(Qt::Horizontal);
    setMinimum(0);
    setMaximum(kMinutes - 1);
    connect(this, &QSlider::valueChanged, this, &ZQSlidertimeline::get_value_changed);
    connect(this, &QSlider::sliderReleased, this, &ZQSlidertimeline::release);
}

ZQSlidertimeline::~ZQSlidertimeline() = default;

void ZQSlidertimeline::add_minutes(int start, int count)
{
    // Out-of-range minutes in the span are skipped one by one, so a span that overhangs either end
    // still marks its in-range part.
    for (int i = start; i < start + count; ++i)
        if (i >= 0 && i < kMinutes)
            m_minutes[i] = 1;
}

void ZQSlidertimeline::remove_minutes(int start, int count)
{
    for (int i = start; i < start + count; ++i)
        if (i >= 0 && i < kMinutes)
            m_minutes[i] = 0;
}

void ZQSlidertimeline::clear()
{
    m_minutes.fill(0);
}

void ZQSlidertimeline::set_minutes_from_frames(const QList<ZQFrame>& frames)
{
    // Consecutive frames in the same minute set the flag only once; a minute seen again later is
    // simply set again. Frames whose timestamp does not parse are skipped.
    int previous = -1;
    for (const ZQFrame& f : frames) {
        QDate d;
        qint64 ms = -1;
        if (!TimeText::parse_yyyymmddhhmmsszzz(f.get_timestamp(), &d, &ms))
            continue;
        const int i = int(ms / 60000);
        if (i != previous && i >= 0 && i < kMinutes) {
            m_minutes[i] = 1;
            previous = i;
        }
    }
}

void ZQSlidertimeline::check_and_add_tags(const QList<ZQTag*>& tags, int camera_id)
{
    ZQLog::log("[INFO] ZQSlidertimeline :: check_and_add_tags");
    // Replaces the previous tag set. Null tags, tags of another camera, tags with no datetime or
    // an unparseable one, and pointers already kept are dropped.
    m_tags.clear();
    const QString cam = QString::number(camera_id);
    for (ZQTag* tag : tags) {
        if (!tag || tag->get_cam_id().isEmpty() || tag->get_cam_id() != cam || tag->get_datetime().isEmpty())
            continue;
        if (tag_minute(tag) < 0 || m_tags.contains(tag))
            continue;
        m_tags.append(tag);
        ZQLog::log(QStringLiteral("[INFO] ZQSlidertimeline :: tag insert ") + tag->get_datetime());
    }
    // One zero-width marker per kept tag until the next paint computes the real positions, so no
    // tooltip matches before then.
    m_markers.fill({0, 0}, m_tags.size());
}

QString ZQSlidertimeline::time_text_of_value(int value)
{
    // Out-of-range values are clamped first; for example, 754 gives h = 12, m = 34, so "12:34:00".
    const int v = qBound(0, value, kMinutes - 1);
    const int h = v / 60;
    const int m = v - 60 * h;
    return QStringLiteral("%1:%2:00").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
}

void ZQSlidertimeline::get_value_changed(int value)
{
    const int v = qBound(0, value, kMinutes - 1);
    m_current_time = time_text_of_value(v);
    // Fires on every change, whether it comes from a drag, a press or the timestamp slot.
    emit slider_move(QTime(v / 60, v % 60, 0, 0));
}

void ZQSlidertimeline::release()
{
    ZQLog::log(QStringLiteral("[INFO] ZQSlidertimeline :: release :: ") + m_current_time +
               QStringLiteral(" :: camera id ") + QString::number(m_camera_id));
    // Uses the text left by the last value change, so the seek goes to the minute shown.
    emit change_value(m_current_time, m_camera_id);
}

// The int argument is ignored; the position comes only from the timestamp. An empty or unparseable
// timestamp leaves the slider where it is.
void ZQSlidertimeline::setValue(int, QString timestamp)
{
    if (timestamp.isEmpty())
        return;
    QDate d;
    qint64 ms = -1;
    if (!TimeText::parse_yyyymmddhhmmsszzz(timestamp, &d, &ms))
        return;
    // Moves the slider through QSlider, so valueChanged emits slider_move but not change_value.
    QSlider::setValue(int(ms / 60000));
}

QRect ZQSlidertimeline::groove_rect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

int ZQSlidertimeline::minute_x(int minute, const QRect& groove)
{
    // With kMargin 12 and a groove 1464 wide at left 0, the span is 1440 and minute m sits at x =
    // 12 + m.
    return groove.left() + kMargin + (groove.width() - 2 * kMargin) * minute / kMinutes;
}

int ZQSlidertimeline::minute_width(const QRect& groove)
{
    // For that same 1464-wide groove this gives (2928 - 48) / 1440 = 2 pixels, and never less than
    // 1.
    return qMax(1, (2 * groove.width() - 4 * kMargin) / kMinutes);
}

int ZQSlidertimeline::minute_at(int x, const QRect& groove)
{
    const int span = groove.width() - 2 * kMargin;
    if (span < 1)
        return 0;
    // The inverse of minute_x, clamped to 0 to 1439; a groove no wider than the margins maps
    // everything to minute 0.
    return qBound(0, (x - groove.left() - kMargin) * kMinutes / span, kMinutes - 1);
}

int ZQSlidertimeline::value_at(const QPoint& p) const
{
    if (orientation() == Qt::Horizontal)
        return minute_at(p.x(), groove_rect());
    if (height() <= 0)
        return value();
    // For a vertical slider the bottom edge is the minimum and the top the maximum, linearly in
    // between.
    return qBound(minimum(), (maximum() - minimum()) * (height() - p.y()) / height() + minimum(), maximum());
}

void ZQSlidertimeline::mousePressEvent(QMouseEvent* event)
{
    ZQLog::log("[INFO] ZQSlidertimeline :: mousePressEvent");
    // A left press anywhere takes the handle to the minute under the pointer and holds it there,
    // the first and last minutes too: the style's own press would take a press beside its handle
    // (its mapping is not the painted one, which leaves a margin at each end) as a page step,
    // ending in no release and no seek.
    if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton && maximum() > minimum()) {
        event->accept();
        const int v = value_at(event->position().toPoint());
        // QSlider::setValue with the current value emits no valueChanged, so the slot is called
        // directly to emit slider_move again.
        if (v == value())
            get_value_changed(v); // the minute pressed is the one shown: its text all the same
        else
            QSlider::setValue(v);
        // Holding the slider down makes the later setSliderDown(false) emit sliderReleased, which
        // is what reaches release().
        setSliderDown(true);
        update();
        return;
    }
    QSlider::mousePressEvent(event);
}

void ZQSlidertimeline::mouseReleaseEvent(QMouseEvent* event)
{
    if (isSliderDown() && event->button() == Qt::LeftButton && !(event->buttons() & Qt::LeftButton)) {
        event->accept();
        setSliderDown(false); // sliderReleased: the seek to the minute shown
        update();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

void ZQSlidertimeline::mouseMoveEvent(QMouseEvent* event)
{
    if (isVisible()) {
        const int x = event->position().toPoint().x();
        bool over = false;
        // Markers come from the last paint, so the hit test matches what is drawn. The name is cut
        // to 1000 characters and the description to 10000.
        for (int i = 0; i < m_tags.size() && i < m_markers.size(); ++i) {
            const auto [mx, mw] = m_markers[i];
            if (x >= mx && x <= mx + mw) {
                QToolTip::showText(event->globalPosition().toPoint(),
                                   m_tags[i]->get_name().left(1000) + QStringLiteral(" - ") +
                                       m_tags[i]->get_description().left(10000),
                                   this);
                over = true;
                break;
            }
        }
        if (!over)
            QToolTip::hideText();
    }
    // Dragging the handle follows the pointer by the same mapping as a press.
    if (isSliderDown() && (event->buttons() & Qt::LeftButton)) {
        event->accept();
        // While the slider is held, the position follows the pointer; change_value waits for the
        // release.
        setSliderPosition(value_at(event->position().toPoint()));
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void ZQSlidertimeline::paintEvent(QPaintEvent* event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The groove is measured with the same sub-controls that the base paint uses, so the overlay
    // lines up with the drawn groove.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks)
        option.subControls |= QStyle::SC_SliderTickmarks;
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    QSlider::paintEvent(event);

    QPainter painter(this);
    const int w = minute_width(g);
    // Runs of recorded minutes are filled as one rectangle each.
    int i = 0;
    while (i < kMinutes) {
        if (!m_minutes[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < kMinutes && m_minutes[j + 1])
            ++j;
        const int x0 = minute_x(i, g);
        // A run ends one minute width past its last minute's x.
        const int x1 = minute_x(j, g) + w;
        painter.fillRect(QRect(x0, g.top(), x1 - x0, g.height()), Qt::red);
        i = j + 1;
    }
    // Marker positions are rebuilt on every paint, so tooltips follow resizes. A tag whose minute
    // no longer parses is drawn at minute 0.
    m_markers.resize(m_tags.size());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::green);
    for (int t = 0; t < m_tags.size(); ++t) {
        const int minute = tag_minute(m_tags[t]);
        const int x = minute_x(qMax(0, minute), g);
        m_markers[t] = {x, w};
        painter.drawEllipse(QRect(x - 3, g.top() - 10, 7, 7));
        painter.fillRect(QRect(x, g.top() - 5, w, g.height() + 10), Qt::green);
    }
    const QRect h = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // Draws a grey bar over the middle 60% of the handle's width, above the red and green marks.
    painter.fillRect(QRect(int(h.left() + h.width() * 0.2), h.top(), int(h.width() * 0.6), h.height()),
                     QColor(QStringLiteral("#656565")));
}
