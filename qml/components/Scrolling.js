.pragma library

// Tab moves the focus through a scrolling area's controls, but a Flickable
// does not follow the focus by itself: the item that takes it is scrolled
// just far enough into sight.
function bringIntoSight(view, item) {
    var top = item.mapToItem(view.contentItem, 0, 0).y
    var bottom = top + item.height
    var contentY = view.contentY
    if (bottom > contentY + view.height)
        contentY = bottom - view.height
    if (top < contentY)
        contentY = top
    view.contentY = Math.max(0, Math.min(contentY, view.contentHeight - view.height))
}
