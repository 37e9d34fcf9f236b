import QtQuick

// One line of the voice transcripts card; the first line is the bright one. What was said shrinks
// towards 8 px to show whole, and is elided inside the line beyond that.
PlainText {
    objectName: "transcript_line"
    required property int index
    required property string value

    x: 20
    y: 54 + 18 * index
    width: 336
    height: 17
    text: value
    font.pixelSize: 10
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: 8
    color: index === 0 ? "#EAFFEA" : DashboardTheme.text_secondary
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
