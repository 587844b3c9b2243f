// The keys of the application's user defaults.
#pragma once

namespace zeph::app::keys {

// The text in quotes, not the identifier, is what the store files a value under. Renaming a
// constant is harmless, but changing its text leaves values already saved under the old key
// unread.
inline constexpr char UDKeyForAreaCode[] = "UDKeyForAreaCode";
inline constexpr char UDKeyForPresetLocationId[] = "UDKeyForPresetLocationId";
inline constexpr char UDKeyForLastChannelFull[] = "UDKeyForLastChannelFull";
inline constexpr char UDKeyForLastChannelOne[] = "UDKeyForLastChannelOne";
inline constexpr char UDKeyForSegmentIsOneseg[] = "UDKeyForSegmentIsOneseg";
inline constexpr char viewMode[] = "viewMode";
inline constexpr char switchesSegmentAutomatically[] = "switchesSegmentAutomatically";
inline constexpr char UDKeyForDualMonoSetting[] = "UDKeyForDualMonoSetting";
inline constexpr char UDKeyForMultiAudioEsSetting[] = "UDKeyForMultiAudioEsSetting";
inline constexpr char UDKeyForMultiVideoEsSetting[] = "UDKeyForMultiVideoEsSetting";
// The misspelling is part of the stored key, so correcting the text would make a saved value look
// absent.
inline constexpr char UDKeyForParentakPin[] = "UDKeyForParentakPin";  // spelt so
inline constexpr char UDKeyForParentalAge[] = "UDKeyForParentalAge";
inline constexpr char UDKeyForSubtitleSetting[] = "UDKeyForSubtitleSetting";
inline constexpr char UDKeyForTextSuperSetting[] = "UDKeyForTextSuperSetting";
inline constexpr char UDKeyForAudioVolume[] = "UDKeyForAudioVolume";
inline constexpr char UDKeyForAudioMute[] = "UDKeyForAudioMute";
inline constexpr char Zoomed[] = "Zoomed";
// printf format; the number is the area code (10 to 62).
inline constexpr char ChannelListWithAreaCodeFormat[] = "ChannelListWithAreaCode_%lu";
inline constexpr char epgItems[] = "epgItems";
inline constexpr char EpgCheckedGenre[] = "EpgCheckedGenre";
inline constexpr char recItems[] = "recItems";
inline constexpr char PairingInfo[] = "PairingInfo";
inline constexpr char UDN[] = "UDN";
inline constexpr char UDKeyForPairedTunerModel[] = "UDKeyForPairedTunerModel";
inline constexpr char UDKeyForPairedInLocalMV520[] = "UDKeyForPairedInLocalMV520";
// This group and the MoveTemp one below use the same three endings, so only the beginning of the
// text keeps their values apart.
inline constexpr char RecVolumePath[] = "RecVolumePath";
inline constexpr char RecVolumeDisplayName[] = "RecVolumeDisplayName";
inline constexpr char RecVolumeIcon[] = "RecVolumeIcon";
inline constexpr char MoveTempVolumePath[] = "MoveTempVolumePath";
inline constexpr char MoveTempVolumeDisplayName[] = "MoveTempVolumeDisplayName";
inline constexpr char MoveTempVolumeIcon[] = "MoveTempVolumeIcon";
inline constexpr char Pair[] = "Pair";
inline constexpr char ServerID[] = "ServerID";
inline constexpr char TermSpecVersion[] = "TermSpecVersion";

// Kept by the user interface and the HTML bridge.
inline constexpr char EasySettingIsDone[] = "EasySettingIsDone";
// No key in this group begins with "Persistent+", so resetUserDefaultsForInitialise removes them
// all, EasySettingIsDone included. After that a read such as UDBoolWithDefault answers its default
// until the key is written again.
inline constexpr char LocalMode[] = "LocalMode";
inline constexpr char viaTunnel[] = "viaTunnel";
inline constexpr char RemoteReservation[] = "RemoteReservation";
inline constexpr char FLOATING_WINDOW[] = "FLOATING_WINDOW";
inline constexpr char InformationPanelIsVisible[] = "InformationPanelIsVisible";
inline constexpr char ReceiverMessages[] = "ReceiverMessages";
inline constexpr char UDKeyForEpgMagnificationRatio[] = "UDKeyForEpgMagnificationRatio";
inline constexpr char NSDisabledCharacterPaletteMenuItem[] = "NSDisabledCharacterPaletteMenuItem";

// Keys beginning with this survive the initialise action.
inline constexpr char PersistentPrefix[] = "Persistent+";
// The prefix is written out by hand here, since character arrays cannot be joined with
// PersistentPrefix. A key meant to outlive the initialise action must begin with exactly that
// text, plus sign included; the identifier leaves the sign out because C++ names cannot hold it.
inline constexpr char PersistentIsEnabledCollectLog[] = "Persistent+IsEnabledCollectLog";
inline constexpr char PersistentDidShowAgreementKey[] = "Persistent+DidShowAgreementKey";

// Of "Constants.plist".
inline constexpr char LIBRARY_DATA_FOLDER[] = "LIBRARY_DATA_FOLDER";

}  // namespace zeph::app::keys
