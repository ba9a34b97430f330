import QtQuick

// The sign-in page's logo, decoded off the window's thread at half its
// 2000 x 1000 and mipmapped. preloadSignInPictures() starts the same decode
// before the window's documents are created; the page's image then finds it
// in the image cache.
Image {
    source: "qrc:/assets/halvern-logo.png"
    sourceSize: Qt.size(1000, 500)
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
    asynchronous: true
}
