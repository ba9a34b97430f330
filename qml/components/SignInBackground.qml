import QtQuick

// The sign-in page's background: the hero picture, cropped to cover the
// page. It is decoded off the window's thread, at the size that covers the
// fixed 1240 x 720 window rather than at the picture's own 2497 x 1347.
// preloadSignInPictures() starts the same decode before the window's
// documents are created; the page's image then finds it in the image cache.
Image {
    source: "qrc:/assets/hero-background-cinematic-sunrise.png"
    sourceSize: Qt.size(1240, 720)
    fillMode: Image.PreserveAspectCrop
    asynchronous: true
}
