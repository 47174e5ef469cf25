#!/usr/bin/perl
# Turns a program's help text (standard input) into roff for its manual page,
# filled by man to the reader's width rather than set as written:
#   usage lines          -> a paragraph
#   "  TERM  text" lines -> a tagged paragraph (.TP), deeper indented lines
#                           continue the text
#   other lines          -> paragraphs, a blank line between two
# The paragraph that begins with "Exit codes:" is left out (mode "text") or is
# all that is written (mode "exit"), so a page states the exit codes once.
#   perl help_to_roff.pl text|exit < help.txt
use strict;
use warnings;

my $mode = shift // 'text';
local $/;
my $help = <STDIN> // '';
$help =~ s/\r//g;
my ($body, $exits) = split /^Exit codes: ?\n?/m, $help, 2;
$exits //= '';
my ($codes, $after) = split /\n\s*\n/, $exits, 2;
my $in = $mode eq 'exit' ? $codes : $body . "\n" . ($after // '');

sub esc {
  my $t = shift;
  $t =~ s/\\/\\e/g;
  $t =~ s/-/\\-/g;
  $t =~ s/^([.'])/\\&$1/;
  return $t;
}

my @out;
my ($kind, $term, $text, @usage) = ('', '', '');
sub flush {
  if ($kind eq 'item') {
    push @out, ".TP", ".B " . esc($term), esc($text);
  } elsif ($kind eq 'usage') {
    push @out, ".PP", join("\n.br\n", map { esc($_) } @usage);
  } elsif ($kind ne '') {
    push @out, ".PP", esc($text);
  }
  ($kind, $term, $text, @usage) = ('', '', '');
}
sub add { my $t = shift; $text = $text eq '' ? $t : "$text $t"; }

for my $line (split /\n/, $in) {
  if ($line =~ /^\s*$/) { flush(); next; }
  # A usage line, its options continued on the lines below, another form of
  # the command on a line of its own.
  if ($line =~ /^usage:\s*(.*)$/) { flush(); $kind = 'usage'; @usage = ($1); next; }
  if ($kind eq 'usage' && $line =~ /^\s+(\[.*)$/) { $usage[-1] .= " $1"; next; }
  if ($kind eq 'usage' && $line =~ /^ {5,}(\S.*)$/) { push @usage, $1; next; }
  if ($line =~ /^ {5,}(\S.*)$/ && $kind ne '') { add($1); next; }
  if ($line =~ /^ {1,4}(\S.*?)(?: {2,}(\S.*))?$/) {
    flush();
    ($kind, $term) = ('item', $1);
    add($2) if defined $2;
    next;
  }
  if ($kind eq 'item' || $kind eq 'usage') { flush(); }
  $kind = 'para';
  $line =~ s/^\s+//;
  add($line);
}
flush();
print join("\n", @out), "\n";
