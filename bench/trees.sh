# shellcheck shell=bash
# The benchmarks' tree of real photographs, shared by bench/run and
# bench/share: build_photos FOLDER fills FOLDER with every distinct
# photograph of Debian's gnome-backgrounds and plasma-workspace-wallpapers
# (camera/, wallpapers/), byte copies of every second one in a backup
# folder, lossless re-encodings of some JPEGs' pixels (PNG, BMP, TIFF,
# WebP) and thumbnails, and a few documents. Needs $work, a scratch folder,
# and the packages of `scripts/install-deps bench`.

build_photos() {
  local top=$1 n=0 f
  mkdir -p "$top/camera" "$top/wallpapers" "$top/backup/2023" "$top/exports" "$top/thumbs" "$top/documents"
  # Originals: every distinct photograph the two packages hold.
  declare -A seen=()
  while IFS= read -r -d '' f; do
    local sum
    sum=$(md5sum < "$f" | cut -c1-32)
    [ -n "${seen[$sum]:-}" ] && continue
    seen[$sum]=1
    n=$((n + 1))
    local dir=camera
    [ $((n % 2)) -eq 0 ] && dir=wallpapers
    cp -L "$f" "$top/$dir/photo$n.${f##*.}"
  done < <(find -L /usr/share/wallpapers /usr/share/backgrounds/gnome -type f \
             \( -name '*.jpg' -o -name '*.png' -o -name '*.webp' \) -print0 | sort -z)
  # Byte copies: every second original again, in the backup folder.
  local i=0
  for f in "$top"/camera/* "$top"/wallpapers/*; do
    i=$((i + 1))
    [ $((i % 2)) -eq 0 ] && cp "$f" "$top/backup/2023/copy-$(basename "$f")"
  done
  # Lossless re-encodings of some JPEGs' decoded pixels, and thumbnails.
  i=0
  for f in "$top"/camera/*.jpg "$top"/wallpapers/*.jpg; do
    i=$((i + 1))
    local base
    base=$(basename "$f" .jpg)
    djpeg "$f" > "$work/pixels.ppm"
    case $((i % 8)) in
      0) pnmtopng "$work/pixels.ppm" > "$top/exports/$base.png" 2>/dev/null ;;
      2) ppmtobmp "$work/pixels.ppm" > "$top/exports/$base.bmp" 2>/dev/null ;;
      4) pnmtotiff -lzw "$work/pixels.ppm" > "$top/exports/$base.tif" 2>/dev/null ;;
      6) # Lossless WebP only of the smaller pictures: encoding is slow.
        if [ "$(stat -c %s "$work/pixels.ppm")" -lt 20000000 ]; then
          cwebp -quiet -lossless -z 1 "$work/pixels.ppm" -o "$top/exports/$base.webp"
        fi ;;
    esac
    if [ $((i % 3)) -eq 0 ]; then
      pamscale -xsize 320 "$work/pixels.ppm" 2>/dev/null | cjpeg -quality 85 > "$top/thumbs/$base-320.jpg"
    fi
  done
  rm -f "$work/pixels.ppm"
  # Documents.
  i=0
  for f in /usr/share/common-licenses/*; do
    [ -f "$f" ] || continue
    i=$((i + 1))
    [ $i -gt 10 ] && break
    cp -L "$f" "$top/documents/$(basename "$f").txt"
  done
}
