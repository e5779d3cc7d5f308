# Writes a compound file from a TREE (the format compound_tool reads) with
# ruby-ole, another writer of the format. Classes and state bits are left
# out: every storage gets the null class and no state bits.
#
#   ruby write_with_ruby_ole.rb OUT < TREE
require 'ole/storage'

Ole::Storage.open(ARGV[0], 'wb+') do |ole|
  $stdin.each_line do |line|
    kind, path, size, seed = line.chomp.split("\t")
    case kind
    when 'S'
      ole.dir.mkdir(path)
    when 'F'
      data = (0...size.to_i).map { |i| (seed.to_i + 131 * i + (i >> 9)) & 0xFF }.pack('C*')
      ole.file.open(path, 'w') { |f| f.write(data) }
    end
  end
end
