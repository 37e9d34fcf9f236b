import QtQuick
import kiv.ui

// The assistant emblem: rings, discs and an hourglass glyph around the centre (210, 210), twelve
// dial ticks, four pulsing dots, three orbiting dots, the arc halo, six rising particles, and under
// the disc a caption plate with the state pill, an activity spinner and three level dots.
// A 20 ms motion timer turns the angles and walks the shown level towards the target; a 1150 ms
// breath timer swells and shrinks two rings. The angles and phases are reals (doubles) that are
// never reduced; the toolkit's transforms hold single-precision angles, so they are handed the
// angle modulo 360, taken exactly.
Rectangle {
    id: core

    property bool active: true
    property real level: Math.fround(0.22)
    property real target_level: Math.fround(0.22)
    property real counter_angle: 0
    property real orbit_angle: 0
    property real spin_angle: 0
    property real rise_offset: 0
    property real pulse_phase: 0
    property bool breath: false
    property real outer_ring_height: breath ? 342 : 316
    property real outer_ring_width: breath ? 342 : 316
    property real outer_ring_x: breath ? 39 : 52
    property real outer_ring_y: breath ? 39 : 52
    property real inner_ring_height: breath ? 294 : 266
    property real inner_ring_width: breath ? 294 : 266
    property real inner_ring_x: breath ? 63 : 77
    property real inner_ring_y: breath ? 63 : 77
    property string state_word: "IDLE"

    Behavior on outer_ring_height { EaseOut { duration: 1100 } }
    Behavior on outer_ring_width { EaseOut { duration: 1100 } }
    Behavior on outer_ring_x { EaseOut { duration: 1100 } }
    Behavior on outer_ring_y { EaseOut { duration: 1100 } }
    Behavior on inner_ring_height { EaseOut { duration: 1050 } }
    Behavior on inner_ring_width { EaseOut { duration: 1050 } }
    Behavior on inner_ring_x { EaseOut { duration: 1050 } }
    Behavior on inner_ring_y { EaseOut { duration: 1050 } }

    Ticker {
        id: motion_timer
        objectName: "motion_timer"
        interval: 20
        running: core.active && !DashboardStyle.low_motion_enabled
        onTriggered: core.motion_tick()
    }
    Ticker {
        id: breath_timer
        objectName: "breath_timer"
        interval: 1150
        running: core.active && !DashboardStyle.low_motion_enabled
        onTriggered: core.breath = !core.breath
    }

    function motion_tick() {
        const l = level;
        spin_angle += l * 0.75 + 0.35;
        counter_angle -= l * 0.65 + 0.55;
        orbit_angle += l * 1.5 + 0.8;
        pulse_phase += 3;
        const rise = Math.fround(rise_offset + 2.1);
        rise_offset = rise > 240 ? 0 : rise;
        if (target_level > level)
            level = Math.fround(level + 0.012);
        else if (level > target_level)
            level = Math.fround(level - 0.012);
    }

    function degrees_sin(d) {
        return Math.sin(d * Math.PI / 180);
    }

    color: "transparent"

    Item {
        objectName: "core_glow"
        x: 65
        y: 42
        width: 290
        height: 290
        opacity: Math.abs(core.degrees_sin(core.pulse_phase)) * 0.12 + 0.55

        DropGlow {
            anchors.fill: parent
            radius: 145
            color: "#36FF1B"
            blur: 42
        }
        GradientBox {
            anchors.fill: parent
            radius: 145
            radial: true
            stops: [[0, "#16431A"], [0.55, "#08170A"], [1, "#020503"]]
        }
    }
    Item {
        objectName: "beam"
        x: 195
        y: 58
        width: 30
        height: 292
        opacity: core.level * 0.12

        GlowBox {
            anchors.fill: parent
            color: "#58FF24"
            glow_color: DashboardTheme.accent
            glow_blur: 30
        }
    }
    Item {
        objectName: "breath_ring_outer"
        x: core.outer_ring_x
        y: core.outer_ring_y
        width: core.outer_ring_width
        height: core.outer_ring_height
        opacity: core.breath ? 0.10 : 0.24
        Behavior on opacity { EaseOut { duration: 1100 } }

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: DashboardTheme.accent
            radius: 180
        }
    }
    Item {
        objectName: "breath_ring_inner"
        x: core.inner_ring_x
        y: core.inner_ring_y
        width: core.inner_ring_width
        height: core.inner_ring_height
        opacity: core.breath ? 0.07 : 0.18
        Behavior on opacity { EaseOut { duration: 1050 } }

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: "#2AA52A"
            radius: 150
        }
    }
    Rectangle {
        objectName: "dial_ring"
        x: 48
        y: 48
        width: 324
        height: 324
        color: "transparent"
        border.width: 4
        border.color: DashboardTheme.text_dim
        radius: 162
    }
    // The dial ticks: long and bright at 0°, 90°, 180° and 270°.
    Repeater {
        model: 12

        Item {
            id: dial_tick

            required property int index
            readonly property bool major: index % 3 === 0
            readonly property real tick_height: major ? 14 : 9

            x: 210 + 156 * Math.cos(30 * index * Math.PI / 180) - 1
            y: 210 + 156 * Math.sin(30 * index * Math.PI / 180) - (major ? 7 : 4)
            width: 2
            height: tick_height
            opacity: 0.9

            Item {
                width: 2
                height: dial_tick.tick_height
                transform: Rotation {
                    origin.x: 1
                    origin.y: dial_tick.major ? 7 : 4.5
                    angle: 30 * dial_tick.index
                }

                Rectangle {
                    anchors.fill: parent
                    color: dial_tick.major ? "#D3DBDF" : DashboardTheme.text_dim
                }
            }
        }
    }
    ArcHalo {
        objectName: "arc_halo"
        x: 22
        y: 22
        width: 376
        height: 376
        level: core.level
        spin_angle: core.spin_angle
    }
    Item {
        objectName: "counter_ring"
        x: 83
        y: 83
        width: 254
        height: 254
        opacity: 0.7

        Item {
            anchors.fill: parent
            rotation: core.counter_angle % 360

            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 2
                border.color: DashboardTheme.text_grey
                radius: 127
            }
        }
    }
    // The pulse dots, at the four quarters.
    Repeater {
        model: 4

        Item {
            required property int index

            x: 210 + 126 * Math.cos(90 * index * Math.PI / 180) - 7
            y: 210 + 126 * Math.sin(90 * index * Math.PI / 180) - 7
            width: 14
            height: 14
            opacity: Math.abs(core.degrees_sin(core.pulse_phase + 90 * index)) * 0.4 + 0.55

            GlowBox {
                anchors.fill: parent
                radius: 7
                color: core.active ? DashboardTheme.accent : "#2C4A2C"
                glow_color: DashboardTheme.accent
                glow_blur: 14
            }
        }
    }
    Item {
        objectName: "core_disc"
        x: 103
        y: 103
        width: 214
        height: 214

        DropGlow {
            anchors.fill: parent
            radius: 107
            color: DashboardTheme.accent
            blur: 22
        }
        GradientBox {
            anchors.fill: parent
            radius: 107
            radial: true
            border_width: 6
            border_color: "#4DFF26"
            stops: [[0, "#171C1F"], [0.68, "#0B0E10"], [1, "#050708"]]
        }
    }
    Rectangle {
        objectName: "core_ring"
        x: 119
        y: 119
        width: 182
        height: 182
        color: "transparent"
        border.width: 1
        border.color: DashboardTheme.text_dim
        radius: 91
    }
    GradientBox {
        objectName: "core_face"
        x: 130
        y: 130
        width: 160
        height: 160
        radius: 80
        radial: true
        border_width: 2
        border_color: "#1E5721"
        stops: [[0, "#101416"], [0.75, DashboardTheme.surface]]
    }
    VectorPath {
        objectName: "core_glyph_top"
        x: 150
        y: 145
        width: 120
        height: 130
        commands: "M 10 10 L 110 10 L 60 70 Z"
        fill: DashboardTheme.accent
        stroke: "#D8FFC9"
        stroke_width: 1.5
    }
    VectorPath {
        objectName: "core_glyph_bottom"
        x: 150
        y: 145
        width: 120
        height: 130
        commands: "M 60 70 L 10 130 L 110 130 Z"
        fill: DashboardTheme.accent
        stroke: "#D8FFC9"
        stroke_width: 1.5
    }
    Item {
        objectName: "orbit"
        x: 34
        y: 34
        width: 352
        height: 352
        rotation: core.orbit_angle % 360

        Rectangle {
            objectName: "orbit_frame"
            anchors.fill: parent
            color: "transparent"

            GlowBox {
                x: 171
                y: 0
                width: 10
                height: 10
                radius: 5
                color: "#C5FFAD"
                glow_color: DashboardTheme.accent
                glow_blur: 10
            }
            GlowBox {
                x: 340
                y: 171
                width: 7
                height: 7
                radius: 4
                color: DashboardTheme.accent
                glow_color: DashboardTheme.accent
                glow_blur: 8
            }
            GlowBox {
                x: 171
                y: 340
                width: 8
                height: 8
                radius: 4
                color: "#B4FF94"
                glow_color: DashboardTheme.accent
                glow_blur: 9
            }
        }
    }
    // The rising particles.
    Repeater {
        model: 6

        Item {
            required property int index
            readonly property real size: index % 2 === 0 ? 3 : 5

            x: 76 + 52 * index
            y: 334 - (((core.rise_offset % 235) + 235) % 235)
            width: size
            height: size
            opacity: core.level * 0.65

            GlowBox {
                anchors.fill: parent
                radius: 4
                color: DashboardTheme.text_primary
                glow_color: DashboardTheme.accent
                glow_blur: 7
            }
        }
    }
    GlowBox {
        objectName: "caption_plate"
        x: 33
        y: 347
        width: 354
        height: 40
        radius: 20
        color: "#061107"
        border.width: 2
        border.color: "#5BFF27"
        glow_color: DashboardTheme.accent
        glow_blur: 24
    }
    Rectangle {
        objectName: "caption_inset"
        x: 52
        y: 355
        width: 316
        height: 26
        radius: 13
        color: "#0C260D"
        border.width: 2
        border.color: "#A3FF7E"
    }
    Item {
        objectName: "caption_glow"
        x: 87
        y: 362
        width: 246
        height: 12
        opacity: 0.68

        GlowBox {
            anchors.fill: parent
            radius: 6
            color: "#55FF24"
            glow_color: DashboardTheme.accent
            glow_blur: 20
        }
    }
    Item {
        objectName: "caption_level_bar"
        x: 125
        y: 376
        width: 170
        height: 8
        opacity: core.level * 0.55

        Rectangle {
            anchors.fill: parent
            radius: 4
            color: "#44E91F"
        }
    }
    GlowBox {
        objectName: "state_pill"
        x: 105
        y: 394
        width: 210
        height: 34
        radius: 17
        color: "#071409"
        border.width: 1
        border.color: "#3A9D2C"
        glow_color: DashboardTheme.accent
        glow_blur: 9
    }
    ActivityStripe {
        objectName: "state_activity"
        x: 116
        y: 402
        width: 18
        height: 18
        active: core.active && (core.state_word === "THINKING" || core.state_word === "WORKING")
    }
    PlainText {
        objectName: "state_text"
        x: 142
        y: 394
        width: 140
        height: 34
        text: core.state_word
        font.pixelSize: 11
        font.weight: 800
        color: DashboardTheme.text_primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    // The level dots: dot i lit above a level of i / 4.
    Repeater {
        model: 3

        GlowBox {
            required property int index

            x: 286 + 7 * index
            y: 408
            width: 4
            height: 4
            radius: 2
            color: core.level > 0.25 * index ? DashboardTheme.accent : "#315331"
            glow_color: DashboardTheme.accent
            glow_blur: 4
        }
    }
}
