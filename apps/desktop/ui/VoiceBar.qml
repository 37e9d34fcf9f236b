import QtQuick

// The voice bar under the header: the live waveform, the assistant's caption and the voice state
// word, outlined by the voice and emergency state; a click anywhere toggles voice.
Item {
    id: voice_bar

    property string assistant_caption
    property string voice_pill_text
    property bool voice_listening
    property bool emergency_stop

    signal clicked()

    opacity: 1

    GlowBox {
        objectName: "voice_bar_face"
        anchors.fill: parent
        color: "#061108"
        radius: 30
        border.width: 1
        border.color: voice_bar.emergency_stop ? DashboardTheme.danger
            : voice_bar.voice_listening ? DashboardTheme.accent : "#315331"
        glow_color: voice_bar.emergency_stop ? "#7E1725" : "#236C1B"
        glow_blur: 15

        VoiceWaveform {
            objectName: "voice_bar_wave"
            x: 22
            y: 12
            width: 82
            height: 38
            active: voice_bar.voice_listening
        }
        // The caption's width on one line at 11 px.
        TextMetrics {
            id: caption_line
            font.pixelSize: 11
            font.weight: 800
            text: voice_bar.assistant_caption
        }
        PlainText {
            objectName: "voice_caption"
            readonly property bool one_line: caption_line.advanceWidth <= width
            x: 119
            width: 180
            height: 62
            text: voice_bar.assistant_caption
            // A caption that fits on one line at 11 px stays on one, shrunk from 14 px as far as it
            // must (so "EMERGENCY STOP ACTIVE" shows whole); a longer one wraps at 12 px and shrinks
            // towards 9 px until its lines fit, so that the longest ("SESSION UNAVAILABLE · WAKE "
            // and a wake phrase of 32 characters) shows whole. Only a caption that still cannot fit
            // is elided.
            font.pixelSize: one_line ? 14 : 12
            fontSizeMode: Text.Fit
            minimumPixelSize: one_line ? 11 : 9
            wrapMode: one_line ? Text.NoWrap : Text.Wrap
            font.weight: 800
            color: DashboardTheme.text_primary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        PlainText {
            objectName: "voice_state_word"
            x: 308
            width: 104
            height: 62
            text: voice_bar.voice_pill_text
            font.pixelSize: 11
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            font.weight: 900
            color: voice_bar.emergency_stop ? DashboardTheme.danger
                : voice_bar.voice_listening ? DashboardTheme.accent : DashboardTheme.text_secondary
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        MouseArea {
            objectName: "voice_bar_touch"
            width: 430
            height: 62
            onClicked: voice_bar.clicked()
        }
    }
}
