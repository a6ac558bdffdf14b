/*
 * Plays the alarm through Qt Multimedia: the constructor writes the AlarmToneWav bytes into a
 * temporary file and points an endlessly looping QSoundEffect at it. Start and Stop drive that
 * effect; Available is false when the file could not be written, when the effect reports an error,
 * or when Qt lists no audio output.
 */
#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>

#include "alarm/AlarmTracker.h"
#include "alarm/ui/AlarmSound.h"

namespace kestrel {

namespace {
// QSoundEffect plays from a URL only: the tone goes to a file of its own,
// removed with the player.
class TQtAlarmSound final : public IAlarmSound {
public:
    TQtAlarmSound()
    {
        file_.setFileTemplate(QDir::tempPath() + QStringLiteral("/kestrel-alarm-XXXXXX.wav"));
        // On any failure written_ stays false, so Available is false and Start does nothing.
        if (!file_.open())
            return;
        const std::vector<std::uint8_t> wav = AlarmToneWav();
        const auto size = static_cast<qint64>(wav.size());
        if (file_.write(reinterpret_cast<const char*>(wav.data()), size) != size || !file_.flush())
            return;
        effect_.setSource(QUrl::fromLocalFile(file_.fileName()));
        effect_.setLoopCount(QSoundEffect::Infinite);
        effect_.setVolume(1.0);
        written_ = true;
    }
    bool Available() const override
    {
        return written_ && effect_.status() != QSoundEffect::Error && !QMediaDevices::audioOutputs().isEmpty();
    }
    void Start() override
    {
        if (written_ && !effect_.isPlaying())
            effect_.play();
    }
    void Stop() override { effect_.stop(); }

private:
    QTemporaryFile file_;
    QSoundEffect effect_;
    bool written_ = false;
};
}  // namespace

std::unique_ptr<IAlarmSound> MakeOsAlarmSound() { return std::make_unique<TQtAlarmSound>(); }

}  // namespace kestrel
