import QtQuick

// One line of the task card's log; the first line is the bright one. A line shrinks towards 9 px
// before it is elided.
PlainText {
    required property int index
    required property string value

    x: 20
    y: 86 + 32 * index
    width: 220
    height: 22
    text: value
    font.pixelSize: 12
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: 9
    color: index === 0 ? "#EAFFEA" : DashboardTheme.text_secondary
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
