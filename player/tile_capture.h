#pragma once

#include <QImage>
#include <QString>

#include <optional>

class Canvas;

// The capture both players offer under their display tile: the picture on screen of the day and
// camera shown, as displayed (status band, overlays) or at full size, offered under the picture's
// own time. One rule for both windows: a capture never shows a day or a camera that is not on
// screen.
namespace TileCapture {

struct Capture
{
    QImage image;
    QString name; // "yyyy-MM-dd HH:mm:ss.zzz.jpg", the picture's time
};

// The tile shows a picture of `camera` (the name the window shows it under) now. Every change of
// day, camera or stream, every stop and every seek that found nothing to play ends the tile's
// stream: from then on the tile shows black, and the picture it keeps (the last one of the day or
// camera left behind) is no longer on screen. A stream starts for one camera, under its name, and
// with no picture until its first one is shown.
bool picture_on_screen(const Canvas* tile, const QString& camera);

// The picture on screen of `camera`, as displayed or at full size; none when nothing of it is on
// screen (or the picture carries no time to name it by). Nothing is uploaded.
std::optional<Capture> take(Canvas* tile, const QString& camera, bool full);

} // namespace TileCapture
