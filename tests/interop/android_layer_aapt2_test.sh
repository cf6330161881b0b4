#!/usr/bin/env bash
# android_layer_aapt2_test.sh TOOL LAYER: the android set built by aapt2 against the framework as
# an app's resources are, with one layer of its adaptive icons checked: `monochrome` (the themed
# icon's layer, always written) or `background` (a picture of its own, --background-image). The
# adaptive icons must link (every drawable they name must exist), both name the layer's mipmap,
# and that mipmap is there in every density. Skips (77) only when aapt2 or the framework is not
# installed.
set -u
tool=$(realpath "$1")
layer_name=$2
framework=/usr/share/android-framework-res/framework-res.apk
aapt2=$(type -P aapt2) || { echo "aapt2 is not installed" >&2; exit 77; }
[[ -f $framework ]] || { echo "$framework is not installed" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="24" fill="#3A6EA5"/></svg>\n' >logo.svg
case $layer_name in
monochrome)
    app=themed_app
    "$tool" --quiet preset android logo.svg main --name "$app" || exit 1
    ;;
background)
    app=layered_app
    printf '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="4" height="8" fill="#C0392B"/><rect x="4" width="4" height="8" fill="#F1C40F"/></svg>\n' >back.svg
    "$tool" --quiet preset android logo.svg main --name "$app" --background-image back.svg ||
        exit 1
    ;;
*)
    echo "unknown layer $layer_name" >&2
    exit 2
    ;;
esac

status=0
fail() {
    echo "$*" >&2
    status=1
}

# The framework Debian ships is API 29's: it lacks the splash screen's API 31 theme attributes,
# so values-v31 stays out of the link; every other file of the set goes in.
mkdir flat
while IFS= read -r file; do
    "$aapt2" compile -o flat "$file" || fail "aapt2 compile refuses $file"
done < <(find main/res -type f ! -path '*/values-v31/*')
cat >AndroidManifest.xml <<XML
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="org.example.${app%_app}">
    <uses-sdk android:minSdkVersion="26" android:targetSdkVersion="33"/>
    <application android:icon="@mipmap/$app" android:roundIcon="@mipmap/${app}_round"/>
</manifest>
XML
"$aapt2" link -o app.apk -I "$framework" --manifest AndroidManifest.xml flat/*.flat ||
    { echo "aapt2 link refuses the set" >&2; exit 1; }

mipmap=${app}_$layer_name
resources=$("$aapt2" dump resources app.apk)
layer_id=$(grep -E "resource 0x[0-9a-f]+ mipmap/$mipmap\$" <<<"$resources" | awk '{print $2}')
[[ -n $layer_id ]] || fail "no mipmap/$mipmap in the linked resources"
densities=$(awk -v name="mipmap/$mipmap" '$NF == name {on = 1; next} /resource 0x/ {on = 0}
    on && /\(file\)/ {print $1}' <<<"$resources" | sort | tr '\n' ' ')
[[ $densities == "(hdpi) (mdpi) (xhdpi) (xxhdpi) (xxxhdpi) " ]] ||
    fail "the $layer_name layer's densities are: $densities"

for xml in "$app.xml" "${app}_round.xml"; do
    tree=$("$aapt2" dump xmltree --file "res/mipmap-anydpi-v26/$xml" app.apk)
    layer=$(awk -v element="E: $layer_name" 'index($0, element) {on = 1; next}
        on && /:drawable/ {print; exit}' <<<"$tree")
    [[ $layer == *"=@${layer_id}" ]] || fail "$xml: its $layer_name layer is '$layer', not @$layer_id"
done
exit $status
