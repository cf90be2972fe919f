#!/usr/bin/perl
# Fills the delay-load import directory of a PE32 or PE32+ image that GNU ld left empty:
# points it at the image's __DELAY_IMPORT_DESCRIPTOR_* symbol (one descriptor of
# 32 bytes), as other linkers do. Leaves an image whose directory is set alone.
#   set_delay_directory.pl <image> <nm>
use strict;
use warnings;

my ($image, $nm) = @ARGV;
die "usage: $0 image nm\n" unless defined $nm;

my @descriptors = grep { /\b__DELAY_IMPORT_DESCRIPTOR_/ } `"$nm" "$image"`;
die "$image: expected one delay import descriptor\n" unless @descriptors == 1;
my ($va) = $descriptors[0] =~ /^([0-9a-fA-F]+)\s/ or die "bad nm line\n";
$va = hex($va);

open(my $fh, '+<:raw', $image) or die "$image: $!\n";
my $read = sub { my ($at, $n) = @_; my $b; seek($fh, $at, 0); read($fh, $b, $n) == $n or die "short read\n"; $b };
my $nt = unpack('V', $read->(0x3C, 4));
die "not a PE image\n" unless $read->($nt, 4) eq "PE\0\0";
my $optional = $nt + 24;
my $magic = unpack('v', $read->($optional, 2));
die "neither PE32 nor PE32+\n" unless $magic == 0x10B || $magic == 0x20B;
# PE32+: an 8-byte ImageBase at 24 and the directories 16 bytes further on.
my ($imageBase, $fixed);
if ($magic == 0x10B) {
    $imageBase = unpack('V', $read->($optional + 28, 4));
    $fixed = 96;
} else {
    my ($low, $high) = unpack('VV', $read->($optional + 24, 8));
    $imageBase = $high * 4294967296 + $low;
    $fixed = 112;
}
die "too few directories\n" unless unpack('V', $read->($optional + $fixed - 4, 4)) > 13;
my $entry = $optional + $fixed + 13 * 8;
my ($rva, $size) = unpack('VV', $read->($entry, 8));
if ($rva == 0) {
    seek($fh, $entry, 0);
    print $fh pack('VV', $va - $imageBase, 32);
}
close($fh) or die "$image: $!\n";
