import QtQuick

// The SYSTEM NOTIFICATION card: the latest activity outcome as a badge, a title and a detail line.
CardFrame {
    id: card

    property string activity_status
    property string activity_title
    property string activity_detail

    title: "SYSTEM NOTIFICATION"
    subtitle: "KIV EVENT STREAM"
    border_color: "#55ED35"
    dot_color: "#55ED35"

    OutcomeBadge {
        objectName: "outcome_badge"
        x: 23
        y: 57
        width: 112
        height: 31
        status: card.activity_status
    }
    VoiceWaveform {
        objectName: "event_waveform"
        x: 23
        y: 91
        width: 86
        height: 12
        active: true
    }
    PlainText {
        objectName: "event_title"
        x: 148
        y: 54
        width: 210
        height: 23
        text: card.activity_title
        font.pixelSize: 13
        font.weight: 800
        color: "#EAFFEA"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    PlainText {
        objectName: "event_detail"
        x: 148
        y: 77
        width: 210
        height: 27
        text: card.activity_detail
        // Wrapped onto the lines its height holds, shrunk towards 7 px until it fits.
        font.pixelSize: 10
        fontSizeMode: Text.Fit
        minimumPixelSize: 7
        wrapMode: Text.Wrap
        color: DashboardTheme.text_secondary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
