#pragma once

#include <QByteArray>
#include <QSize>

// The sample backend's pictures, drawn with QPainter and written as PNG: a
// scene for each of the three news stories (as the card, the article's
// header and the picture inside its body) and an icon for each market item.
// Shapes and gradients only, no text, so the same bytes come out on every
// machine with the same Qt.
namespace SampleArtwork {

enum class Story { Festival, Vault, Highlands };
enum class View { Card, Header, Inline };
enum class Item { Potion, Scroll, Lantern, Crest };

// The size each view is drawn at: twice the card's 272 x 116, the reader's
// 1160 x 420 header, and a body picture of the reader's width.
QSize viewSize(View view);

QByteArray newsPicture(Story story, View view);
// Square, on a transparent ground.
QByteArray itemPicture(Item item);

} // namespace SampleArtwork
