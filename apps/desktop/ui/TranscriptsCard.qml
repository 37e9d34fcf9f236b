import QtQuick

// The VOICE TRANSCRIPTS card: the voice session line as its subtitle, the last transcript lines and
// the wake adapter line.
CardFrame {
    id: card

    property var transcript_lines: []
    property string voice_session_text
    property string wake_text

    title: "VOICE TRANSCRIPTS"
    subtitle: voice_session_text
    border_color: "#5BFF27"
    dot_color: "#5BFF27"

    Repeater {
        model: card.transcript_lines

        TranscriptLine {}
    }
    PlainText {
        objectName: "wake_line"
        x: 20
        y: 94
        width: 336
        height: 12
        text: card.wake_text
        font.pixelSize: 9
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 6
        font.letterSpacing: 1
        color: "#4D8A50"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
