import QtQuick

// The sign-in page's logo, decoded off the window's thread at half its
// 2000 x 1000 and shown at half that again (500 x 250, through a layer of
// that size). At exactly half size, linear filtering averages each 2 x 2
// block of texels, which is what the first mipmap level holds: the logo
// looks the same without mipmaps, and the window does not generate them.
// Generating them costs the software GL driver a compilation of about
// 60-100 ms in the first frame, whatever the picture's size.
// preloadSignInPictures() starts the same decode before the window's
// documents are created; the page's image then finds it in the image cache.
Image {
    source: "qrc:/assets/halvern-logo.png"
    sourceSize: Qt.size(1000, 500)
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: false
    asynchronous: true
}
